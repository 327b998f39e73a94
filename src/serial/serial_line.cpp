// The serial line of the programs around the driver, over the platform calls.
#include "serial/serial_line.h"

#include <algorithm>

#include "serial/device_state.h"
#include "serial/serial_platform.h"

namespace sp = serial_platform;

std::unique_ptr<SerialLine> SerialLine::OpenRaw(const std::string& name, const LineSettings& framing,
                                                std::uint32_t baudRate, std::uint32_t writeStallMs) {
  const SerialHandle handle = sp::OpenDevice(name.c_str());
  if (handle == kSerialNoHandle) return nullptr;
  std::unique_ptr<SerialLine> line(new SerialLine(handle, writeStallMs));
  DeviceState state;
  if (baudRate == 0 || !sp::ReadState(handle, state)) return nullptr;
  ConfigureDeviceState(state, framing, kStartupOptions);
  state.baudRate = baudRate;
  // Writes are bounded from the start, before any read sets its own time-out.
  if (!sp::ApplyState(handle, state) || !line->WaitUpTo(-1)) return nullptr;
  return line;
}

std::unique_ptr<SerialLine> SerialLine::OpenToListen(const std::string& name) {
  const SerialHandle handle = sp::OpenDeviceToListen(name.c_str());
  if (handle == kSerialNoHandle) return nullptr;
  return std::unique_ptr<SerialLine>(new SerialLine(handle, 0));
}

SerialLine::SerialLine(std::uint32_t handle, std::uint32_t writeStallMs)
    : handle_(handle), writeStallMs_(writeStallMs) {}

SerialLine::~SerialLine() { sp::CloseDevice(handle_); }

bool SerialLine::ListenAt(const LineSettings& framing, std::uint32_t baudRate) {
  DeviceState state;
  if (!sp::ReadState(handle_, state)) return false;
  state.dataBits = static_cast<std::uint8_t>(framing.dataBits);
  state.parity = static_cast<std::uint8_t>(framing.parity);
  state.stopBits = static_cast<std::uint8_t>(framing.stopBits);
  state.baudRate = baudRate;
  return sp::ApplyListeningState(handle_, state);
}

int SerialLine::Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) {
  std::uint32_t delivered = 0;
  if (!WaitUpTo(timeoutMs)) return kLineGone;
  if (capacity == 0 || !sp::ReadSome(handle_, buffer, 1, delivered)) return kLineGone;
  if (delivered == 0) return kLineNothingYet;
  // What else has arrived comes along without waiting.
  std::uint32_t pending = 0;
  if (sp::QueryPendingInput(handle_, pending) && pending > 0 && capacity > 1) {
    std::uint32_t more = 0;
    const auto wanted = static_cast<std::uint32_t>(std::min<std::size_t>(pending, capacity - 1));
    if (sp::ReadSome(handle_, buffer + 1, wanted, more)) delivered += more;
  }
  return static_cast<int>(delivered);
}

bool SerialLine::Write(const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t accepted = 0;
  const auto all = static_cast<std::uint32_t>(count);
  return sp::WriteAll(handle_, bytes, all, accepted) && accepted == all;
}

// A read waits up to `timeoutMs` for its first byte, at least 1 ms (the
// platform's 0 is no time-out), and without a time-out when it is negative,
// as poll() takes it; a write gives up after its stall without room.
bool SerialLine::WaitUpTo(int timeoutMs) {
  const std::uint32_t readMs = timeoutMs < 0 ? 0 : static_cast<std::uint32_t>(std::max(timeoutMs, 1));
  if (readMs == readTimeoutMs_) return true;
  CommTimeouts timeouts;
  timeouts.readTotalConstant = readMs;
  timeouts.writeTotalConstant = writeStallMs_;
  if (!sp::ApplyTimeouts(handle_, timeouts)) return false;
  readTimeoutMs_ = readMs;
  return true;
}
