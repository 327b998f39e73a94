// The simulator's end of a serial line: a pseudo-terminal master it creates,
// or a named serial device (a COM port on Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace sim {

// How long a write waits for room before the line counts as gone: a line
// nobody reads must not hold the simulator for ever.
inline constexpr int kWriteStallMs = 2000;

class Line {
 public:
  virtual ~Line() = default;
  // Waits up to `timeoutMs` (negative: without a time-out) for bytes and
  // reads what has arrived, at most `capacity`. Returns the count read (> 0),
  // or, as every line reader does (serial/line_read.h), kLineNothingYet (0)
  // when none came in time, kLineGone (-1) when the line is gone.
  virtual int Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) = 0;
  // Writes all bytes; false when the line is gone or stalls kWriteStallMs.
  virtual bool Write(const std::uint8_t* bytes, std::size_t count) = 0;
  // Hangs up: the other end sees the line vanish.
  virtual void Close() = 0;
};

// A copy of what crosses the line for a listener such as torva monitor: a
// new pseudo-terminal whose other end gets the bytes handed to Copy. What
// no listener takes in time is dropped rather than waited for, so that the
// line never waits for its tap.
class Tap {
 public:
  virtual ~Tap() = default;
  virtual void Copy(const std::uint8_t* bytes, std::size_t count) = 0;
};

// `*devicePath` receives the path a listener opens. Null on platforms
// without pseudo-terminals or on failure.
std::unique_ptr<Tap> OpenTap(std::string* devicePath);

// A pseudo-terminal pair in raw mode (POSIX only): the simulator keeps the
// master; `*devicePath` receives the slave's path, which the driver opens.
// Returns null on platforms without pseudo-terminals or on failure.
std::unique_ptr<Line> OpenPseudoTerminal(std::string* devicePath);

// A serial device by name ("COM2", "/dev/ttyUSB0", "ttyUSB0"), held
// exclusively, raw, 8 data bits, no parity, one stop bit at `baudRate`, any
// rate the device accepts. Null when it cannot be opened or refuses that.
std::unique_ptr<Line> OpenSerialDevice(const std::string& name, std::uint32_t baudRate);

// The name the platform opens a serial device by: "\\.\COM2" on Windows,
// where COM10 and above are reached only so.
std::string SerialDeviceName(const std::string& name);

}  // namespace sim
