// Reaching a line through a serial device server, as every command of the
// tool does: the link started, its first connection waited for, and what
// keeps it away said the tool's way.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "hostlib/device_server.h"
#include "hostlib/line_settings.h"

namespace tool {

// The link to the server `url` names, once its first attempt is over.
// UsageError for a bad URL; ToolError (kExitNoLine) when the platform has no
// pseudo-terminals, or when the server cannot be reached and `needed`. Any
// other trouble is said on `diagnostics`, and the link keeps trying.
std::unique_ptr<hostside::DeviceServerLink> ReachDeviceServer(const std::string& url,
                                                              const hostside::LineParameters& line, bool needed,
                                                              std::ostream& diagnostics);

}  // namespace tool
