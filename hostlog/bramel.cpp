/*
 * Collects the lines passed to err. Each line is formatted printf-style and kept twice: once in
 * the calling thread's own deque and once in a shared one under a mutex. It is echoed to stderr
 * when echo is on, and read back by index through the C functions. Both deques hold at most
 * kKeptLines, dropping the oldest.
 */
#include "hostlog/bramel.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

namespace {

constexpr std::size_t kKeptLines = 4096;

struct LogLine {
  int level;
  std::string text;
};

struct Log {
  std::mutex mutex;
  std::deque<LogLine> lines;
  bool echo = true;
};

Log& TheLog() {
  static Log log;
  return log;
}

// The calling thread's own lines: only that thread touches them.
std::deque<LogLine>& ThreadLines() {
  thread_local std::deque<LogLine> lines;
  return lines;
}

void Keep(std::deque<LogLine>& lines, LogLine line) {
  // When full the oldest goes first, so after the 4097th line index 0 names what was the second.
  if (lines.size() == kKeptLines) lines.pop_front();
  lines.push_back(std::move(line));
}

int CopyLine(const std::deque<LogLine>& lines, int index, int* level, char* buffer, int size) {
  if (index < 0 || static_cast<std::size_t>(index) >= lines.size()) return -1;
  const LogLine& line = lines[static_cast<std::size_t>(index)];
  if (level != nullptr) *level = line.level;
  if (buffer != nullptr && size > 0) {
    // The text is cut to size - 1 bytes plus a terminator, but the full length is returned: a
    // 10-character line into size 4 gives 3 characters and 10, telling the caller to ask again
    // with more room.
    const std::size_t copied = std::min(line.text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, line.text.data(), copied);
    buffer[copied] = '\0';
  }
  return static_cast<int>(line.text.size());
}

std::string Format(const char* format, va_list arguments) {
  // vsnprintf consumes a va_list, so the measuring pass works on a copy and the writing pass gets
  // the original.
  va_list measuring;
  va_copy(measuring, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  // When formatting fails, the format string itself is kept as the line.
  if (length < 0) return format;
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, arguments);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace

extern "C" {

void TORVA_CDECL err(int level, const char* format, ...) {
  if (format == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  std::string text = Format(format, arguments);
  va_end(arguments);
  // The thread's copy is kept before the lock is taken, since only this thread touches it.
  Keep(ThreadLines(), LogLine{level, text});
  Log& log = TheLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  if (log.echo) std::fprintf(stderr, "[%d] %s\n", level, text.c_str());
  Keep(log.lines, LogLine{level, std::move(text)});
}

void TORVA_CDECL BramelSetEcho(int on) {
  std::lock_guard<std::mutex> lock(TheLog().mutex);
  TheLog().echo = on != 0;
}

int TORVA_CDECL BramelLineCount(void) {
  std::lock_guard<std::mutex> lock(TheLog().mutex);
  return static_cast<int>(TheLog().lines.size());
}

int TORVA_CDECL BramelCopyLine(int index, int* level, char* buffer, int size) {
  Log& log = TheLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  return CopyLine(log.lines, index, level, buffer, size);
}

void TORVA_CDECL BramelClear(void) {
  std::lock_guard<std::mutex> lock(TheLog().mutex);
  TheLog().lines.clear();
}

int TORVA_CDECL BramelThreadLineCount(void) { return static_cast<int>(ThreadLines().size()); }

int TORVA_CDECL BramelCopyThreadLine(int index, int* level, char* buffer, int size) {
  return CopyLine(ThreadLines(), index, level, buffer, size);
}

void TORVA_CDECL BramelClearThread(void) { ThreadLines().clear(); }
}
