#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/tool_error.h"
#include "hostlib/port_names.h"
#include "monitor/listen_port.h"
#include "serial/posix_baud_rate.h"
#include "serial/posix_low_latency.h"
#include "serial/posix_termios.h"

namespace tool {
namespace {

class ReadOnlyPort : public ListenPort {
 public:
  explicit ReadOnlyPort(int fd) : fd_(fd) {}
  ~ReadOnlyPort() override { close(fd_); }
  ReadOnlyPort(const ReadOnlyPort&) = delete;
  ReadOnlyPort& operator=(const ReadOnlyPort&) = delete;

  int Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override {
    pollfd waiting{fd_, POLLIN, 0};
    const int ready = poll(&waiting, 1, timeoutMs);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    if (ready == 0) return 0;
    if ((waiting.revents & POLLIN) == 0) return -1;
    // A raw terminal reads 0 bytes when none are left: not an end, unlike a file's.
    const ssize_t got = read(fd_, buffer, capacity);
    if (got < 0) return errno == EAGAIN || errno == EINTR ? 0 : -1;
    return static_cast<int>(got);
  }

 private:
  int fd_;
};

// Raw input at the line's framing, without echo (a terminal left echoing
// would send back what it receives). The output, modem-control and hang-up
// flags (HUPCL: whether closing drops DTR) stay as they were: nothing is
// sent, and the modem lines are the other host's business.
bool SetListening(int fd, const hostside::LineParameters& line) {
  termios attributes{};
  if (tcgetattr(fd, &attributes) != 0) return false;
  attributes.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  attributes.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  attributes.c_cflag |= CREAD | CLOCAL;
  attributes.c_cc[VMIN] = 0;
  attributes.c_cc[VTIME] = 0;
  if (!serial_platform::EncodeDataBits(static_cast<std::uint8_t>(line.dataBits), attributes.c_cflag) ||
      !serial_platform::EncodeParity(static_cast<std::uint8_t>(line.parity), attributes.c_cflag) ||
      !serial_platform::EncodeStopBits(static_cast<std::uint8_t>(line.stopBits), attributes.c_cflag)) {
    return false;
  }
  return tcsetattr(fd, TCSANOW, &attributes) == 0 && serial_platform::WriteBaudRate(fd, line.baudRate);
}

}  // namespace

std::unique_ptr<ListenPort> OpenListenPort(const std::string& device, const hostside::LineParameters& line) {
  const int fd = open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    throw ToolError(kExitNoLine, "cannot open port " + device + " to listen: " + hostside::PortOpenHint(device));
  }
  if (!SetListening(fd, line)) {
    const std::string why = std::strerror(errno);
    close(fd);
    throw ToolError(kExitNoLine, "cannot set port " + device + " to " + hostside::DescribeLine(line) + ": " + why);
  }
  // Bytes handed on as they come, so that their arrival times are the line's.
  serial_platform::TerminalSerialInfo serialInfo(fd);
  serial_platform::AskForLowLatency(serialInfo);
  return std::make_unique<ReadOnlyPort>(fd);
}

}  // namespace tool
