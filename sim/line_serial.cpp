// A serial device as the simulator's end of the line, opened and driven by
// the project's serial library on every platform: held exclusively, raw,
// 8 data bits, no parity, one stop bit, at any rate the device accepts.
//
// The simulator stands on the library's platform calls, not on its eight
// routines: those carry a host's 16-bit rate (the simulator paces lines up to
// 1,000,000 baud) and answer a read that timed out as they answer one whose
// line is gone, while the simulator waits in short slices and stops serving
// only when its line goes away.
#include <algorithm>
#include <optional>

#include "serial/device_state.h"
#include "serial/serial_platform.h"
#include "sim/line.h"

namespace sim {
namespace {

namespace sp = serial_platform;

// The framing; the rate is set apart, in full.
constexpr LineSettings kFraming{0, 8, 0, 0};

class SerialLine : public Line {
 public:
  explicit SerialLine(SerialHandle handle) : handle_(handle) {}
  ~SerialLine() override { Close(); }

  int Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override {
    std::uint32_t delivered = 0;
    if (handle_ == kSerialNoHandle || !WaitUpTo(timeoutMs)) return -1;
    if (capacity == 0 || !sp::ReadSome(handle_, buffer, 1, delivered)) return -1;
    if (delivered == 0) return 0;
    // What else has arrived comes along without waiting.
    std::uint32_t pending = 0;
    if (sp::QueryPendingInput(handle_, pending) && pending > 0 && capacity > 1) {
      std::uint32_t more = 0;
      const auto wanted = static_cast<std::uint32_t>(std::min<std::size_t>(pending, capacity - 1));
      if (sp::ReadSome(handle_, buffer + 1, wanted, more)) delivered += more;
    }
    return static_cast<int>(delivered);
  }

  bool Write(const std::uint8_t* bytes, std::size_t count) override {
    std::uint32_t accepted = 0;
    const auto all = static_cast<std::uint32_t>(count);
    return handle_ != kSerialNoHandle && sp::WriteAll(handle_, bytes, all, accepted) && accepted == all;
  }

  // From the start, before any read sets its own time-out: a write to a line
  // nobody reads must give up too.
  bool BoundWrites() { return WaitUpTo(-1); }

  void Close() override {
    if (handle_ != kSerialNoHandle) sp::CloseDevice(handle_);
    handle_ = kSerialNoHandle;
  }

 private:
  // A read waits up to `timeoutMs` for its first byte, at least 1 ms (the
  // library's 0 is no time-out), and without a time-out when it is negative,
  // as poll() takes it; a write gives up after kWriteStallMs without room.
  bool WaitUpTo(int timeoutMs) {
    const std::uint32_t readMs = timeoutMs < 0 ? 0 : static_cast<std::uint32_t>(std::max(timeoutMs, 1));
    if (readMs == readTimeoutMs_) return true;
    CommTimeouts timeouts;
    timeouts.readTotalConstant = readMs;
    timeouts.writeTotalConstant = kWriteStallMs;
    if (!sp::ApplyTimeouts(handle_, timeouts)) return false;
    readTimeoutMs_ = readMs;
    return true;
  }

  SerialHandle handle_;
  std::optional<std::uint32_t> readTimeoutMs_;  // as last set
};

}  // namespace

std::unique_ptr<Line> OpenSerialDevice(const std::string& name, std::uint32_t baudRate) {
  const SerialHandle handle = sp::OpenDevice(SerialDeviceName(name).c_str());
  if (handle == kSerialNoHandle) return nullptr;
  auto line = std::make_unique<SerialLine>(handle);
  DeviceState state;
  if (baudRate == 0 || !sp::ReadState(handle, state)) return nullptr;
  ConfigureDeviceState(state, kFraming, kStartupOptions);
  state.baudRate = baudRate;
  if (!sp::ApplyState(handle, state) || !line->BoundWrites()) return nullptr;
  return line;
}

}  // namespace sim
