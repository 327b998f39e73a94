// A serial port opened to listen only: nothing is ever written to it, and
// its modem lines (RTS, DTR) are left as they are, so that a line another
// host drives is not disturbed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "hostlib/line_settings.h"

namespace tool {

class ListenPort {
 public:
  virtual ~ListenPort() = default;
  // Waits up to `timeoutMs` for bytes and reads what has arrived, at most
  // `capacity`: the count read (> 0), 0 when the time ran out, -1 when the
  // port is gone.
  virtual int Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) = 0;
};

// The local device the monitor opens for `--port`: the one place where a
// device-server URL (rfc2217://HOST:PORT, tcp://HOST:PORT) is to become a
// local pseudo-terminal, by the host library's relay. Until then such a URL
// is refused (UsageError); a device name is taken as the driver takes it.
std::string ListenDevice(const std::string& port);

// Opens `device` to listen at `line`'s settings. ToolError (kExitNoLine) when
// it cannot be opened or set; ToolError (kExitUsage) where the platform
// cannot listen without disturbing the line (Windows, for now).
std::unique_ptr<ListenPort> OpenListenPort(const std::string& device, const hostside::LineParameters& line);

}  // namespace tool
