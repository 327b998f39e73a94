/*
 * Opens the tool's line, reaches a device server or loads the driver library through the host
 * library, turning each LineError into a ToolError with the tool's exit status and message.
 * OpenLine also refuses, before anything is opened, option combinations that only other commands
 * accept.
 */
#include "line/open_line.h"

#include "common/tool_error.h"
#include "hostlib/demo/simulated_line.h"
#include "hostlib/port_names.h"

namespace tool {
namespace {

// Settings a person must mend are a usage error; a line away is one to check.
ExitStatus ExitStatusOf(hostside::LineProblem problem) {
  // Any line error that NeedsOtherSettings does not flag gives kExitNoLine.
  return hostside::NeedsOtherSettings(problem) ? kExitUsage : kExitNoLine;
}

// What the user is told: a port pair to name where there are no pseudo-terminals, the driver's option.
std::string MessageOf(const hostside::LineError& error) {
  switch (error.problem()) {
    case hostside::LineProblem::kNoPseudoTerminal:
      return std::string("--port is needed: ") + error.what();
    case hostside::LineProblem::kNoDriver:
      return error.what() + std::string(hostside::kDriverOptionHint);
    default:
      return error.what();
  }
}

}  // namespace

std::unique_ptr<LineSession> OpenLine(const LineOptions& options, std::ostream& diagnostics,
                                      TraceListener listener) {
  // These checks come first, so nothing is opened for a refused option.
  if (options.baudAuto) throw UsageError("--baud auto is for torva scan: it finds the rate machines answer at");
  if (options.simPort && !options.port) {
    throw UsageError("--sim-port needs --port: the driver talks on --port to the simulated line on --sim-port");
  }
  // Copying into the library's options drops baudAuto, which the session does not know; it has
  // already been refused above.
  hostside::LineSessionOptions session = options;
  // The simulated line runs at --sim-baud when that is given, otherwise at the line's own baud
  // rate.
  session.servedLine = hostside::DemoLine(options.simPort, options.simBaud.value_or(options.line.baudRate));
  try {
    return std::make_unique<LineSession>(session, diagnostics, std::move(listener));
  } catch (const hostside::LineError& error) {
    throw ToolError(ExitStatusOf(error.problem()), MessageOf(error));
  }
}

std::unique_ptr<hostside::DeviceServerLink> ReachLineDeviceServer(const std::string& url,
                                                                  const hostside::LineParameters& line,
                                                                  std::ostream& diagnostics) {
  try {
    // Passing true means the server must be reachable, so an unreachable one fails here rather
    // than only being reported.
    return hostside::ReachDeviceServer(url, line, true, diagnostics);
  } catch (const hostside::LineError& error) {
    throw ToolError(ExitStatusOf(error.problem()), MessageOf(error));
  }
}

std::unique_ptr<hostside::DriverLibrary> LoadDriverLibrary(const std::string& path) {
  try {
    return hostside::LoadDriverLibrary(path);
  } catch (const hostside::LineError& error) {
    // Any failure to load the driver ends the run with kExitNoLine, whatever its problem.
    throw ToolError(kExitNoLine, MessageOf(error));
  }
}

}  // namespace tool
