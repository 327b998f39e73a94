// POSIX (termios) serial-port services behind the serial library.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "serial/posix_baud_rate.h"
#include "serial/posix_low_latency.h"
#include "serial/posix_modem_lines.h"
#include "serial/posix_termios.h"
#include "serial/serial_platform.h"
#include "serial/wire_wait.h"

namespace serial_platform {
namespace {

static_assert(sizeof(termios) <= kNativeStateSize);

constexpr std::uint32_t kInitialReadTimeoutMs = 1000;
constexpr std::uint64_t kNanosecondsPerSecond = 1'000'000'000;

// Linux keeps no read time-outs with a device, so each open port carries its
// own here; a handle is its slot number plus one, leaving 0 for "no port".
struct OpenPort {
  int fd = -1;
  // Known at open: once a terminal hangs up, isatty() no longer says so.
  bool terminal = false;
  CommTimeouts timeouts;
  // One character's time on the wire, from the state applied or read; 0 when
  // the rate is unknown.
  std::uint64_t characterNs = 0;
  // The last read() brought bytes and nothing was written since: the line is
  // part-way through delivering something, and the rest is on its way.
  bool delivering = false;
  // Bytes read from the device but not yet asked for: a reply that arrived
  // whole costs one read() however small the requests that take it apart.
  std::array<unsigned char, 512> readAhead;
  std::uint32_t aheadFrom = 0;
  std::uint32_t aheadTo = 0;
};

std::mutex portTableMutex;
std::array<OpenPort, 64> portTable;

OpenPort* FindPort(SerialHandle handle) {
  if (handle == 0 || handle > portTable.size()) return nullptr;
  OpenPort& port = portTable[handle - 1];
  return port.fd >= 0 ? &port : nullptr;
}

int FdOf(SerialHandle handle) {
  const OpenPort* port = FindPort(handle);
  return port != nullptr ? port->fd : -1;
}

SerialHandle AddPort(int fd) {
  std::lock_guard<std::mutex> lock(portTableMutex);
  for (std::size_t slot = 0; slot < portTable.size(); ++slot) {
    if (portTable[slot].fd < 0) {
      portTable[slot].fd = fd;
      portTable[slot].terminal = isatty(fd) != 0;
      portTable[slot].timeouts = CommTimeouts{};
      portTable[slot].timeouts.readTotalConstant = kInitialReadTimeoutMs;
      portTable[slot].characterNs = 0;
      portTable[slot].delivering = false;
      portTable[slot].aheadFrom = portTable[slot].aheadTo = 0;
      return static_cast<SerialHandle>(slot + 1);
    }
  }
  return kSerialNoHandle;
}

// Takes an open descriptor (-1 when the open failed) into the table.
SerialHandle AddOpenPort(int fd) {
  if (fd < 0) return kSerialNoHandle;
  const SerialHandle handle = AddPort(fd);
  if (handle == kSerialNoHandle) close(fd);
  return handle;
}

std::string DevicePath(const char* portName) {
  if (std::strcmp(portName, "NUL") == 0) return "/dev/null";
  if (std::strchr(portName, '/') == nullptr) return std::string("/dev/") + portName;
  return portName;
}

// Opens the device and holds it exclusively: TIOCEXCL refuses later opens by
// other users, the advisory lock refuses them for root as well.
int OpenExclusive(const char* portName) {
  const bool isNull = std::strcmp(portName, "NUL") == 0;
  const int fd = open(DevicePath(portName).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 || isNull) return fd;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  ioctl(fd, TIOCEXCL);
  return fd;
}

std::uint64_t NowNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * kNanosecondsPerSecond + static_cast<std::uint64_t>(now.tv_nsec);
}

timespec TimespecOf(std::uint64_t nanoseconds) {
  return timespec{static_cast<time_t>(nanoseconds / kNanosecondsPerSecond),
                  static_cast<long>(nanoseconds % kNanosecondsPerSecond)};
}

// The end of one request's total time-out, on the monotonic clock; a
// time-out of 0 has none.
class Deadline {
 public:
  explicit Deadline(std::uint32_t timeoutMs)
      : unbounded_(timeoutMs == 0), end_(NowNanoseconds() + std::uint64_t{timeoutMs} * 1'000'000) {}
  bool unbounded() const { return unbounded_; }
  // Nanoseconds left, 0 once it passed; the most there are without a time-out.
  std::uint64_t RemainingNs() const {
    if (unbounded_) return UINT64_MAX;
    const std::uint64_t now = NowNanoseconds();
    return now < end_ ? end_ - now : 0;
  }

 private:
  bool unbounded_;
  std::uint64_t end_;
};

// Waits for `events` until the deadline, to the nanosecond; 0 when the time
// ran out, -1 on a hang-up or error.
int WaitFor(int fd, short events, const Deadline& deadline) {
  pollfd entry{fd, events, 0};
  const timespec left = TimespecOf(deadline.RemainingNs());
  const int ready = ppoll(&entry, 1, deadline.unbounded() ? nullptr : &left, nullptr);
  if (ready < 0) return errno == EINTR ? 1 : -1;
  if (ready == 0) return 0;
  if ((entry.revents & events) == 0) return -1;
  return 1;
}

bool InputWaiting(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return poll(&entry, 1, 0) == 1;
}

// Sleeps while the line delivers all but the last of the `missing`
// characters, never past the deadline: bytes that arrive one character time
// apart are then taken with two wake-ups instead of one each.
void WaitOutTheWire(const OpenPort& port, std::uint32_t missing, const Deadline& deadline) {
  const std::uint64_t wait = WireWaitNanoseconds(missing, port.characterNs, deadline.RemainingNs());
  if (wait == 0) return;
  const timespec wakeAt = TimespecOf(NowNanoseconds() + wait);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wakeAt, nullptr) == EINTR) {
  }
}

// A terminal whose line is gone (its carrier dropped, or the master side of a
// pseudo-terminal closed) reads as end of file for ever; so does a terminal
// without VMIN and VTIME while nothing waits, which is no hang-up.
bool HungUp(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return poll(&entry, 1, 0) == 1 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Raw (binary) input and output with the state's framing, parity checking
// and hardware and XON/XOFF flow control; false for a framing termios cannot express.
bool EncodeState(const DeviceState& state, termios& attributes) {
  cfmakeraw(&attributes);
  attributes.c_cflag |= CLOCAL | CREAD;
  if (!EncodeDataBits(state.dataBits, attributes.c_cflag) ||
      !EncodeParity(state.parity, attributes.c_cflag) ||
      !EncodeStopBits(state.stopBits, attributes.c_cflag)) {
    return false;
  }
  attributes.c_iflag = state.parityCheck ? (attributes.c_iflag | INPCK) : (attributes.c_iflag & ~INPCK);
  EncodeSoftwareFlow(state.xonXoffOutput, state.xonXoffInput, attributes.c_iflag);
  const bool hardwareFlow = state.modes.rtsControl == kRtsHandshake || state.modes.ctsOutputFlow;
  attributes.c_cflag = hardwareFlow ? (attributes.c_cflag | CRTSCTS) : (attributes.c_cflag & ~CRTSCTS);
  attributes.c_cc[VMIN] = 1;
  attributes.c_cc[VTIME] = 0;
  return true;
}

// Drivers drop what their device cannot do (a pseudo-terminal keeps 8 bits
// without parity) and apply the rest, so the framing is read back; the C
// library, which reads back a pseudo-terminal's too, fails such a request
// although the rest of it took. The baud rate is not read back: drivers round
// it to what their clock can make, as they do on Windows.
bool FramingTook(int fd, tcflag_t wanted) {
  constexpr tcflag_t kFraming = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
  termios applied{};
  return tcgetattr(fd, &applied) == 0 && (applied.c_cflag & kFraming) == (wanted & kFraming);
}

// Raw input at the state's framing, without echo: a terminal left echoing
// would send back what it receives. A read with nothing there returns at
// once (VMIN and VTIME 0).
bool EncodeListening(const DeviceState& state, termios& attributes) {
  attributes.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  attributes.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  attributes.c_cflag |= CREAD | CLOCAL;
  attributes.c_cc[VMIN] = 0;
  attributes.c_cc[VTIME] = 0;
  return EncodeDataBits(state.dataBits, attributes.c_cflag) && EncodeParity(state.parity, attributes.c_cflag) &&
         EncodeStopBits(state.stopBits, attributes.c_cflag);
}

}  // namespace

SerialHandle OpenDevice(const char* portName) { return AddOpenPort(OpenExclusive(portName)); }

SerialHandle OpenDeviceToListen(const char* portName) {
  return AddOpenPort(open(DevicePath(portName).c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
}

bool CloseDevice(SerialHandle handle) {
  std::lock_guard<std::mutex> lock(portTableMutex);
  OpenPort* port = FindPort(handle);
  if (port == nullptr) return false;
  const int fd = port->fd;
  port->fd = -1;
  return close(fd) == 0;
}

bool ReadState(SerialHandle handle, DeviceState& state) {
  OpenPort* port = FindPort(handle);
  const int fd = port != nullptr ? port->fd : -1;
  termios attributes{};
  if (fd < 0 || tcgetattr(fd, &attributes) != 0) return false;
  if (!ReadBaudRate(fd, state.baudRate)) state.baudRate = 0;
  state.dataBits = DataBitsOf(attributes.c_cflag);
  state.parity = ParityOf(attributes.c_cflag);
  state.stopBits = StopBitsOf(attributes.c_cflag);
  state.parityCheck = (attributes.c_iflag & INPCK) != 0;
  TerminalModemControl control(fd);
  state.modes = ReadModemModes(control, (attributes.c_cflag & CRTSCTS) != 0);
  state.xonXoffOutput = (attributes.c_iflag & IXON) != 0;
  state.xonXoffInput = (attributes.c_iflag & IXOFF) != 0;
  std::memcpy(state.native, &attributes, sizeof attributes);
  port->characterNs = CharacterNanoseconds(state);
  return true;
}

bool ApplyState(SerialHandle handle, const DeviceState& state) {
  OpenPort* port = FindPort(handle);
  const int fd = port != nullptr ? port->fd : -1;
  termios reported;
  std::memcpy(&reported, state.native, sizeof reported);
  termios attributes = reported;
  if (fd < 0 || !EncodeState(state, attributes)) return false;
  // A refused request may have taken in part: the device gets back what it had.
  if (tcsetattr(fd, TCSANOW, &attributes) != 0 || !FramingTook(fd, attributes.c_cflag)) {
    tcsetattr(fd, TCSANOW, &reported);
    return false;
  }
  if (!WriteBaudRate(fd, state.baudRate)) return false;
  TerminalModemControl control(fd);
  ApplyModemLines(control, state.modes);
  TerminalSerialInfo info(fd);
  AskForLowLatency(info);
  port->characterNs = CharacterNanoseconds(state);
  return true;
}

// The output, modem-control and hang-up flags (HUPCL: whether closing drops
// DTR) stay as they were: nothing is sent, and the modem lines are the other
// host's business. Bytes are handed on as they come, so that their arrival
// times are the line's.
bool ApplyListeningState(SerialHandle handle, const DeviceState& state) {
  OpenPort* port = FindPort(handle);
  const int fd = port != nullptr ? port->fd : -1;
  termios attributes{};
  if (fd < 0 || tcgetattr(fd, &attributes) != 0 || !EncodeListening(state, attributes)) return false;
  if (tcsetattr(fd, TCSANOW, &attributes) != 0 || !WriteBaudRate(fd, state.baudRate)) return false;
  TerminalSerialInfo info(fd);
  AskForLowLatency(info);
  port->characterNs = CharacterNanoseconds(state);
  return true;
}

bool ReadTimeouts(SerialHandle handle, CommTimeouts& timeouts) {
  const OpenPort* port = FindPort(handle);
  if (port == nullptr) return false;
  timeouts = port->timeouts;
  return true;
}

bool ApplyTimeouts(SerialHandle handle, const CommTimeouts& timeouts) {
  OpenPort* port = FindPort(handle);
  if (port == nullptr) return false;
  port->timeouts = timeouts;
  return true;
}

void RequestQueueSizes(SerialHandle, std::uint32_t, std::uint32_t) {
  // The kernel sizes tty buffers itself.
}

bool QueryPendingInput(SerialHandle handle, std::uint32_t& pending) {
  const OpenPort* port = FindPort(handle);
  int count = 0;
  if (port == nullptr || ioctl(port->fd, FIONREAD, &count) != 0) return false;
  pending = static_cast<std::uint32_t>(count) + (port->aheadTo - port->aheadFrom);
  return true;
}

std::uint32_t TakeReadAhead(OpenPort& port, unsigned char* bytes, std::uint32_t count) {
  const std::uint32_t taken = std::min(count, port.aheadTo - port.aheadFrom);
  std::memcpy(bytes, port.readAhead.data() + port.aheadFrom, taken);
  port.aheadFrom += taken;
  return taken;
}

// A request that ended short: whatever comes next starts anew.
bool EndDelivering(OpenPort& port, bool result) {
  port.delivering = false;
  return result;
}

// A request that fails after some bytes came reports them; the failure shows
// again, at once, on the next request. While the line is delivering, the
// bytes still missing are given their time on the wire before the next look;
// otherwise the request waits for the first byte to come. Bytes that are
// already there are taken at once.
bool ReadSome(SerialHandle handle, void* buffer, std::uint32_t count, std::uint32_t& delivered) {
  OpenPort* port = FindPort(handle);
  if (port == nullptr) return false;
  auto* bytes = static_cast<unsigned char*>(buffer);
  delivered = TakeReadAhead(*port, bytes, count);
  const Deadline deadline(port->timeouts.readTotalConstant);
  bool restOnItsWay = (port->delivering || delivered > 0) && delivered < count && !InputWaiting(port->fd);
  while (delivered < count) {
    if (restOnItsWay) WaitOutTheWire(*port, count - delivered, deadline);
    const int ready = WaitFor(port->fd, POLLIN, deadline);
    if (ready < 0) return EndDelivering(*port, delivered > 0);
    if (ready == 0) return EndDelivering(*port, true);
    const ssize_t got = read(port->fd, port->readAhead.data(), port->readAhead.size());
    if (got > 0) {
      port->aheadFrom = 0;
      port->aheadTo = static_cast<std::uint32_t>(got);
      delivered += TakeReadAhead(*port, bytes + delivered, count - delivered);
      port->delivering = restOnItsWay = true;
      continue;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got == 0 && !port->terminal) return EndDelivering(*port, true);  // end of file: the null device
    if (got < 0 || HungUp(port->fd)) return EndDelivering(*port, delivered > 0);
  }
  return true;
}

// The write total time-out of `count` bytes, with the platform's meaning: none
// when both parts are 0.
std::uint32_t WriteTimeoutMs(const CommTimeouts& timeouts, std::uint32_t count) {
  const std::uint64_t total = std::uint64_t{timeouts.writeTotalMultiplier} * count +
                              timeouts.writeTotalConstant;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, kLongestTimeoutMs));
}

// A write whose time-out passes reports the bytes accepted so far, as a
// short write, like a write time-out on Windows.
bool WriteAll(SerialHandle handle, const void* data, std::uint32_t count,
              std::uint32_t& accepted) {
  accepted = 0;
  OpenPort* port = FindPort(handle);
  if (port == nullptr) return false;
  port->delivering = false;  // what answers it has not started yet
  const Deadline deadline(WriteTimeoutMs(port->timeouts, count));
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (accepted < count) {
    const ssize_t put = write(port->fd, bytes + accepted, count - accepted);
    if (put > 0) {
      accepted += static_cast<std::uint32_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN) return false;
    const int ready = WaitFor(port->fd, POLLOUT, deadline);
    if (ready < 0) return false;
    if (ready == 0) break;
  }
  return true;
}

bool SetBreak(SerialHandle handle, bool on) {
  return ioctl(FdOf(handle), on ? TIOCSBRK : TIOCCBRK) == 0;
}

void SleepMilliseconds(std::uint32_t milliseconds) {
  timespec duration{static_cast<time_t>(milliseconds / 1000),
                    static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&duration, &duration) != 0 && errno == EINTR) {
  }
}

}  // namespace serial_platform
