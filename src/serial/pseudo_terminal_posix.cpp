/*
 * Opens raw pseudo-terminal pairs with openpty, closes them once, and waits for and reads bytes
 * with poll and read, mapping each outcome onto a count, kLineNothingYet or kLineGone. OpenRaw
 * closes a pair that it could not make raw or close-on-exec.
 */
#include "serial/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "serial/posix_baud_rate.h"

namespace pseudo_terminal {
namespace {

constexpr std::size_t kLongestPath = 256;

void CloseOnce(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

bool OpenRaw(Pair& pair) {
  char path[kLongestPath] = {};
  if (openpty(&pair.master, &pair.slave, path, nullptr, nullptr) != 0) return false;
  pair.path = path;
  if (MakeRaw(pair.slave) && fcntl(pair.master, F_SETFD, FD_CLOEXEC) == 0 &&
      fcntl(pair.slave, F_SETFD, FD_CLOEXEC) == 0) {
    return true;
  }
  // Saved because closing may change errno before the caller reads why opening failed.
  const int why = errno;
  Close(pair);
  errno = why;
  return false;
}

void Close(Pair& pair) {
  CloseOnce(pair.master);
  CloseOnce(pair.slave);
}

bool MakeRaw(int fd) {
  termios attributes{};
  if (tcgetattr(fd, &attributes) != 0) return false;
  cfmakeraw(&attributes);
  attributes.c_cflag |= CLOCAL | CREAD;
  attributes.c_cc[VMIN] = 0;
  attributes.c_cc[VTIME] = 0;
  return tcsetattr(fd, TCSANOW, &attributes) == 0;
}

int ReadArrived(int fd, std::uint8_t* buffer, std::size_t capacity, int timeoutMs) {
  pollfd waiting{fd, POLLIN, 0};
  const int ready = poll(&waiting, 1, timeoutMs);
  // A signal interrupting the wait is not a hang-up.
  if (ready < 0) return errno == EINTR ? kLineNothingYet : kLineGone;
  if (ready == 0) return kLineNothingYet;
  if ((waiting.revents & POLLIN) == 0) return kLineGone;
  const ssize_t got = read(fd, buffer, capacity);
  if (got > 0) return static_cast<int>(got);
  // Under VMIN 0 an empty read is a hang-up only when poll also reported POLLHUP or POLLERR.
  if (got == 0) return (waiting.revents & (POLLHUP | POLLERR)) != 0 ? kLineGone : kLineNothingYet;
  return errno == EAGAIN || errno == EINTR ? kLineNothingYet : kLineGone;
}

std::uint32_t Rate(int fd) {
  std::uint32_t rate = 0;
  return serial_platform::ReadBaudRate(fd, rate) ? rate : 0;
}

}  // namespace pseudo_terminal
