// A serial device held open by a program around the driver: the simulator's
// end of a line, or the monitor's port that only listens. The port closes
// when the object goes. Unlike the eight routines of serial_port.h, it takes
// any rate the device accepts (not a host's 16-bit one), and its reads tell
// a wait that ran out from a line that is gone (line_read.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "serial/line_read.h"
#include "serial/line_settings.h"

class SerialLine {
 public:
  // Opens `name` held exclusively, raw, with `framing` at `baudRate` (not 0);
  // a write gives up after `writeStallMs` without room. Null when the device
  // cannot be opened or refuses the settings.
  static std::unique_ptr<SerialLine> OpenRaw(const std::string& name, const LineSettings& framing,
                                             std::uint32_t baudRate, std::uint32_t writeStallMs);
  // Opens `name` to listen only: read-only, shared with the host that drives
  // the line, nothing ever written and the modem lines left alone. Null, with
  // the system's error in errno, when it cannot be opened (nowhere on
  // Windows, where opening a COM port sets its modem lines).
  static std::unique_ptr<SerialLine> OpenToListen(const std::string& name);

  ~SerialLine();
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  // Receives with `framing` (its rate aside) at `baudRate`, leaving what concerns sending and
  // the modem lines as it was; false, with errno, when the device refuses.
  bool ListenAt(const LineSettings& framing, std::uint32_t baudRate);
  // Waits up to `timeoutMs` (negative: without a time-out) for a byte, and
  // reads it with what else has arrived, at most `capacity`: the count, or
  // kLineNothingYet or kLineGone.
  int Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs);
  // Writes all bytes; false when the line is gone or stalls.
  bool Write(const std::uint8_t* bytes, std::size_t count);

 private:
  SerialLine(std::uint32_t handle, std::uint32_t writeStallMs);
  bool WaitUpTo(int timeoutMs);

  std::uint32_t handle_;
  std::uint32_t writeStallMs_;
  std::optional<std::uint32_t> readTimeoutMs_;  // as last set
};
