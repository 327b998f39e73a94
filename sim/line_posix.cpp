// Lines on POSIX: a pseudo-terminal master (a serial device is in
// line_serial.cpp).
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "serial/pseudo_terminal.h"
#include "sim/line.h"

namespace sim {
namespace {

class PseudoTerminalLine : public Line {
 public:
  // The slave's descriptor is kept open only so that the line stays up.
  explicit PseudoTerminalLine(const pseudo_terminal::Pair& pair) : pair_(pair) {}
  ~PseudoTerminalLine() override { Close(); }

  int Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override {
    return pair_.master >= 0 ? pseudo_terminal::ReadArrived(pair_.master, buffer, capacity, timeoutMs) : kLineGone;
  }

  bool Write(const std::uint8_t* bytes, std::size_t count) override {
    while (count > 0 && pair_.master >= 0) {
      const ssize_t written = write(pair_.master, bytes, count);
      if (written > 0) {
        bytes += written;
        count -= static_cast<std::size_t>(written);
      } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
        return false;
      } else if (!AwaitRoom()) {
        return false;
      }
    }
    return count == 0;
  }

  void Close() override { pseudo_terminal::Close(pair_); }

  // Writes what fits now, without waiting; true when all did.
  bool Offer(const std::uint8_t* bytes, std::size_t count) {
    return pair_.master >= 0 && write(pair_.master, bytes, count) == static_cast<ssize_t>(count);
  }
  // Drops what the other end has not read yet.
  void DropUnread() { tcflush(pair_.slave, TCIFLUSH); }

 private:
  bool AwaitRoom() {
    pollfd waiting{pair_.master, POLLOUT, 0};
    return poll(&waiting, 1, kWriteStallMs) > 0 && (waiting.revents & POLLOUT) != 0;
  }

  pseudo_terminal::Pair pair_;
};

// Raw, so that the terminal neither echoes nor translates what passes; the
// driver configures the port as it opens it.
std::unique_ptr<PseudoTerminalLine> OpenRawPair(std::string* devicePath) {
  pseudo_terminal::Pair pair;
  if (!pseudo_terminal::OpenRaw(pair)) return nullptr;
  auto line = std::make_unique<PseudoTerminalLine>(pair);
  if (fcntl(pair.master, F_SETFL, O_NONBLOCK) != 0) return nullptr;
  if (devicePath != nullptr) *devicePath = pair.path;
  return line;
}

// What no listener reads piles up in the pseudo-terminal: once it is full,
// the stale bytes go, so that a listener that comes later starts with the
// line as it is now.
class PseudoTerminalTap : public Tap {
 public:
  explicit PseudoTerminalTap(std::unique_ptr<PseudoTerminalLine> line) : line_(std::move(line)) {}

  void Copy(const std::uint8_t* bytes, std::size_t count) override {
    if (line_->Offer(bytes, count)) return;
    line_->DropUnread();
    line_->Offer(bytes, count);
  }

 private:
  std::unique_ptr<PseudoTerminalLine> line_;
};

}  // namespace

std::unique_ptr<Line> OpenPseudoTerminal(std::string* devicePath) { return OpenRawPair(devicePath); }

std::unique_ptr<Tap> OpenTap(std::string* devicePath) {
  std::unique_ptr<PseudoTerminalLine> line = OpenRawPair(devicePath);
  return line ? std::make_unique<PseudoTerminalTap>(std::move(line)) : nullptr;
}

std::string SerialDeviceName(const std::string& name) { return name; }

}  // namespace sim
