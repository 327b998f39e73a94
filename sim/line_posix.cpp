// Lines on POSIX: a pseudo-terminal master (a serial device is in
// line_serial.cpp).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "sim/line.h"

namespace sim {
namespace {

class PseudoTerminalLine : public Line {
 public:
  // `heldOpen`: the slave's descriptor, kept open only so that the line stays up.
  PseudoTerminalLine(int fd, int heldOpen) : fd_(fd), heldOpen_(heldOpen) {}
  ~PseudoTerminalLine() override { Close(); }

  int Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override {
    if (fd_ < 0) return -1;
    pollfd waiting{fd_, POLLIN, 0};
    const int ready = poll(&waiting, 1, timeoutMs);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    if (ready == 0) return 0;
    if ((waiting.revents & POLLIN) == 0) return -1;
    const ssize_t got = read(fd_, buffer, capacity);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    return got > 0 ? static_cast<int>(got) : -1;
  }

  bool Write(const std::uint8_t* bytes, std::size_t count) override {
    while (count > 0 && fd_ >= 0) {
      const ssize_t written = write(fd_, bytes, count);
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

  void Close() override {
    CloseDescriptor(fd_);
    CloseDescriptor(heldOpen_);
  }

  // Writes what fits now, without waiting; true when all did.
  bool Offer(const std::uint8_t* bytes, std::size_t count) {
    return fd_ >= 0 && write(fd_, bytes, count) == static_cast<ssize_t>(count);
  }
  // Drops what the other end has not read yet.
  void DropUnread() { tcflush(heldOpen_, TCIFLUSH); }

 private:
  bool AwaitRoom() {
    pollfd waiting{fd_, POLLOUT, 0};
    return poll(&waiting, 1, kWriteStallMs) > 0 && (waiting.revents & POLLOUT) != 0;
  }

  static void CloseDescriptor(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }

  int fd_;
  int heldOpen_;
};

// Raw, so that the terminal neither echoes nor translates what passes; the
// driver configures the port as it opens it.
bool MakeRaw(int fd) {
  termios attributes{};
  if (tcgetattr(fd, &attributes) != 0) return false;
  cfmakeraw(&attributes);
  attributes.c_cflag |= CLOCAL | CREAD;
  attributes.c_cc[VMIN] = 0;
  attributes.c_cc[VTIME] = 0;
  return tcsetattr(fd, TCSANOW, &attributes) == 0;
}

std::unique_ptr<PseudoTerminalLine> OpenRawPair(std::string* devicePath) {
  int master = -1;
  int slave = -1;
  char path[256] = {};
  if (openpty(&master, &slave, path, nullptr, nullptr) != 0) return nullptr;
  auto line = std::make_unique<PseudoTerminalLine>(master, slave);
  if (!MakeRaw(slave) || fcntl(master, F_SETFL, O_NONBLOCK) != 0) return nullptr;
  if (devicePath != nullptr) *devicePath = path;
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
