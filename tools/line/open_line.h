// The tool's line: a host-library session on the line the options name, the
// built-in simulated line when they name none, and its troubles as the
// tool's exit statuses.
#pragma once

#include <iosfwd>
#include <memory>

#include "hostlib/line_session.h"
#include "line/line_options.h"

namespace tool {

using hostside::LineSession;
using hostside::TraceListener;

// ToolError: kExitUsage for contradicting options, kExitNoLine when the
// line or the driver cannot be started.
std::unique_ptr<LineSession> OpenLine(const LineOptions& options, std::ostream& diagnostics,
                                      TraceListener listener = {});

// The link to the device server `url` names, reached now or ToolError.
std::unique_ptr<hostside::DeviceServerLink> ReachLineDeviceServer(const std::string& url,
                                                                  const hostside::LineParameters& line,
                                                                  std::ostream& diagnostics);

// The driver library of --driver, or the one beside the tool; ToolError kExitNoLine when it cannot be loaded.
std::unique_ptr<hostside::DriverLibrary> LoadDriverLibrary(const std::string& path);

}  // namespace tool
