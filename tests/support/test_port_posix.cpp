#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

#include <atomic>
#include <stdexcept>

#include "support/test_port.h"

namespace {

// Port names hold 11 characters: a longer slave path gets a short link.
std::string ShortName(const std::string& path) {
  if (path.size() <= 11) return path;
  static std::atomic<int> counter{0};
  const std::string link = "/tmp/tv" + std::to_string((getpid() * 16 + counter++) % 10000);
  unlink(link.c_str());
  if (symlink(path.c_str(), link.c_str()) != 0) throw std::runtime_error("cannot link " + path);
  return link;
}

}  // namespace

TestPort OpenTestPort(int) {
  std::string path;
  TestPort port;
  port.peer = sim::OpenPseudoTerminal(&path);
  if (!port.peer) throw std::runtime_error("no pseudo-terminal");
  port.driverName = ShortName(path);
  return port;
}

void DrainDriverEnd(const TestPort&) {}

void LeaveXonXoffOn(const TestPort& port) {
  const int fd = open(port.driverName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios attributes{};
  if (fd < 0 || tcgetattr(fd, &attributes) != 0) throw std::runtime_error("cannot set " + port.driverName);
  attributes.c_iflag |= IXON | IXOFF | IXANY;
  tcsetattr(fd, TCSANOW, &attributes);
  close(fd);
}

// The kernel moves a pseudo-terminal's bytes on in the background, so room
// comes back after a first refusal, and it keeps small buffers aside that a
// large write cannot use but a frame can: the line is full once writes of
// every size were refused twice in a row.
void FillDriverEnd(const TestPort& port) {
  const int fd = open(port.driverName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) throw std::runtime_error("cannot open " + port.driverName);
  const std::vector<unsigned char> filler(kFillChunkSizes[0], 0x55);
  for (std::size_t size : kFillChunkSizes) {
    int refusals = 0;
    for (int chunks = 0; chunks < 4096 && refusals < 2; ++chunks) {
      if (write(fd, filler.data(), size) > 0) {
        refusals = 0;
        continue;
      }
      pollfd room{fd, POLLOUT, 0};
      if (poll(&room, 1, 200) <= 0) ++refusals;
    }
  }
  close(fd);
}

bool PortsAreExclusive() { return true; }
