/*
 * Simulates the serial routines for fuzzing over one process-wide in-memory line. SerialOpen hands
 * out counting handles for distinct names, SerialRead drains and records the bytes StartOperation
 * supplied, and SerialWrite records each buffer. All state lives in the single Line from TheLine.
 * Reset clears ports and traffic, while StartOperation replaces only the incoming bytes and the
 * records and keeps ports open. Short reads and SerialDelay advance the line's own clock, which
 * LedgerNow reports instead of real time.
 */
#include "fake_serial.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "check.h"
#include "lifecycle/reply_ledger.h"

namespace {

// SerialOpen's check passes only names of at most eleven characters.
constexpr std::size_t kPortNameField = 12;  // the name and its NUL fit the host's field
constexpr char kFailingNamePrefix = '!';
// Handles count up from here and are not reused until Reset.
constexpr SerialHandle kFirstHandle = 0x100;
// Each unit is ten milliseconds of line time on a short read, so the default costs one second.
constexpr std::int32_t kOpenTimeoutUnits = 100;

struct Port {
  std::string name;
  std::int32_t timeoutUnits = kOpenTimeoutUnits;
};

struct Line {
  std::map<SerialHandle, Port> ports;
  SerialHandle nextHandle = kFirstHandle;
  std::vector<std::uint8_t> incoming;
  // Index into incoming of the next byte to deliver; bytes before it have been read.
  std::size_t delivered = 0;
  // Cleared by StartOperation, as is written, so both hold only the current operation's traffic.
  std::vector<std::uint8_t> consumed;
  std::vector<std::vector<std::uint8_t>> written;
  // The line's own time: a read that finds too few bytes has waited its
  // time-out, a delay its length; nothing else takes time.
  LedgerClock::time_point now{std::chrono::hours(1)};
};

Line& TheLine() {
  // A function-local static, so every routine and Reset share this one line.
  static Line line;
  return line;
}

Port* FindPort(SerialHandle handle) {
  auto found = TheLine().ports.find(handle);
  return found == TheLine().ports.end() ? nullptr : &found->second;
}

bool IsHeld(const std::string& name) {
  const auto& ports = TheLine().ports;
  return std::any_of(ports.begin(), ports.end(), [&](const auto& p) { return p.second.name == name; });
}

int FailureSelectedBy(const std::string& name) {
  static constexpr int kCodes[] = {kSerialOpenFailed, kSerialStateUnreadable, kSerialStateRefused};
  // The second character picks the code modulo 3: "!A" gives 65 % 3 = 2, the refused code, and a
  // bare "!" picks 0, the open failure.
  const auto selector = static_cast<unsigned char>(name.size() > 1 ? name[1] : 0);
  return kCodes[selector % 3];
}

}  // namespace

namespace fake_serial {

void Reset() { TheLine() = Line{}; }

void StartOperation(std::vector<std::uint8_t> incoming) {
  Line& line = TheLine();
  line.incoming = std::move(incoming);
  line.delivered = 0;
  line.consumed.clear();
  line.written.clear();
}

const std::vector<std::uint8_t>& Consumed() { return TheLine().consumed; }
const std::vector<std::vector<std::uint8_t>>& Written() { return TheLine().written; }
bool IsOpen(SerialHandle handle) { return FindPort(handle) != nullptr; }

}  // namespace fake_serial

int SerialOpen(const char* portName, const LineSettings* line, std::uint16_t, SerialHandle* handle) {
  FUZZ_CHECK(portName != nullptr && line != nullptr && handle != nullptr);
  // The driver hands over only names that end inside the host's field.
  FUZZ_CHECK(::strnlen(portName, kPortNameField) < kPortNameField);
  const std::string name = portName;
  *handle = kSerialNoHandle;
  if (!name.empty() && name[0] == kFailingNamePrefix) return FailureSelectedBy(name);
  // Opening a name that is already held fails, so each name is open on at most one handle.
  if (IsHeld(name)) return kSerialOpenFailed;
  Line& fake = TheLine();
  *handle = fake.nextHandle++;
  fake.ports[*handle] = Port{name};
  return kSerialOk;
}

int SerialClose(SerialHandle handle) {
  // Closing an unknown or already closed handle erases nothing and reports an I/O failure.
  return TheLine().ports.erase(handle) == 1 ? kSerialOk : kSerialIoFailed;
}

std::int32_t SerialSetReadTimeout(SerialHandle handle, std::int32_t timeout) {
  Port* port = FindPort(handle);
  // An unknown handle or a non-positive time-out changes nothing and returns 0 instead of the
  // previous value.
  if (port == nullptr || timeout <= 0) return 0;
  const std::int32_t previous = port->timeoutUnits;
  port->timeoutUnits = timeout;
  return previous;
}

// Nothing is pending before a request: the line brings its bytes only after it.
int SerialPurge(SerialHandle handle) { return fake_serial::IsOpen(handle) ? kSerialOk : kSerialOpenFailed; }

// The driver never sends a break.
int SerialSendBreak(std::uint32_t, SerialHandle) {
  // Reaching this fails the fuzz check.
  FUZZ_CHECK(!"SerialSendBreak is never called");
  return kSerialOk;
}

// Advances only the line's clock, so delays cost no real time.
int SerialDelay(std::uint32_t milliseconds) {
  TheLine().now += std::chrono::milliseconds(milliseconds);
  return kSerialOk;
}

int SerialWrite(SerialHandle handle, const void* data, std::uint32_t count, std::uint32_t* written) {
  if (!fake_serial::IsOpen(handle)) return kSerialIoFailed;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // Each call is kept as its own entry, even when count is zero.
  TheLine().written.emplace_back(bytes, bytes + count);
  if (written != nullptr) *written = count;
  return kSerialOk;
}

int SerialRead(SerialHandle handle, void* buffer, std::int32_t count, std::int32_t* gathered) {
  if (gathered != nullptr) *gathered = 0;
  // Closed handles and counts outside 1 to 65535 fail before any byte moves, with gathered already
  // 0.
  if (!fake_serial::IsOpen(handle) || count <= 0 || count > 65535) return kSerialIoFailed;
  Line& line = TheLine();
  const std::size_t available = line.incoming.size() - line.delivered;
  // Delivers what is left, up to count: with 3 bytes left and count 5, taken is 3.
  const std::size_t taken = std::min(static_cast<std::size_t>(count), available);
  if (taken > 0) {
    const std::uint8_t* from = line.incoming.data() + line.delivered;
    std::memcpy(buffer, from, taken);
    line.consumed.insert(line.consumed.end(), from, from + taken);
    line.delivered += taken;
  }
  if (gathered != nullptr) *gathered = static_cast<std::int32_t>(taken);
  // Only a full read succeeds without spending time.
  if (taken == static_cast<std::size_t>(count)) return kSerialOk;
  // A short read, even a partly filled one, waits the whole time-out, so 100 units advance the
  // clock by 1000 ms; the handle was checked open above, so FindPort finds it.
  line.now += std::chrono::milliseconds(std::int64_t{10} * FindPort(handle)->timeoutUnits);
  return kSerialIoFailed;
}

// The driver's ledger reads this clock, which starts at one hour and moves only through delays and
// short reads.
LedgerClock::time_point LedgerNow() { return TheLine().now; }
