// A serial port opened to listen only: nothing is ever written to it, and
// its modem lines (RTS, DTR) are left as they are, so that a line another
// host drives is not disturbed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "hostlib/device_server.h"
#include "hostlib/line_parameters.h"

namespace tool {

class ListenPort {
 public:
  virtual ~ListenPort() = default;
  // Waits up to `timeoutMs` for bytes and reads what has arrived, at most
  // `capacity`: the count read (> 0), or, as every line reader does
  // (serial/line_read.h), kLineNothingYet (0) when none came in time,
  // kLineGone (-1) when the port is gone.
  virtual int Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) = 0;
};

// What the monitor opens for `--port`: a device by the name the driver
// takes, or, for a device server's URL (rfc2217://HOST:PORT,
// tcp://HOST:PORT), the pseudo-terminal of the host library's link to it,
// which lives as long as this does. The link sends the server nothing of the
// line's: an rfc2217 server is only told the line's settings.
struct ListenDevice {
  std::string device;
  std::unique_ptr<hostside::DeviceServerLink> server;
};

ListenDevice DeviceToListenTo(const std::string& port, const hostside::LineParameters& line,
                              std::ostream& diagnostics);

// Opens `device` to listen at `line`'s settings. ToolError (kExitNoLine) when
// it cannot be opened or set; ToolError (kExitUsage) where the platform
// cannot listen without disturbing the line (Windows, for now).
std::unique_ptr<ListenPort> OpenListenPort(const std::string& device, const hostside::LineParameters& line);

}  // namespace tool
