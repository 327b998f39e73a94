/*
 * Starts a link to a serial device server, waits for its first connection attempt, and turns the
 * host library's errors into the tool's exit statuses. A bad URL becomes a usage error. Any other
 * start failure, or an unreachable server that is needed, ends the tool with kExitNoLine. Lesser
 * trouble is only reported, and the link is returned.
 */
#include "line/device_server_reach.h"

#include <ostream>

#include "common/tool_error.h"
#include "hostlib/port_names.h"

namespace tool {

std::unique_ptr<hostside::DeviceServerLink> ReachDeviceServer(const std::string& url,
                                                              const hostside::LineParameters& line, bool needed,
                                                              std::ostream& diagnostics) {
  std::unique_ptr<hostside::DeviceServerLink> link;
  try {
    link = hostside::StartDeviceServerLink(hostside::ParseDeviceServerUrl(url), line);
  } catch (const hostside::LineError& error) {
    if (error.problem() == hostside::LineProblem::kBadUrl) throw UsageError(error.what());
    throw ToolError(kExitNoLine, error.what());
  }
  const hostside::DeviceServerStatus status =
      link->WaitReady(hostside::kConnectTimeout + hostside::kSettingsConfirmTimeout);
  const std::string trouble = hostside::DeviceServerTrouble(link->address(), status);
  if (!status.connected && needed) {
    throw ToolError(kExitNoLine, "cannot reach the device server " + link->address().Url() + ": " + status.problem +
                                     "; check that the server is on and on the network, and its host and TCP port");
  }
  // Flushed at once so the warning appears while the link goes on trying.
  if (!trouble.empty()) diagnostics << "torva: " << trouble << '\n' << std::flush;
  return link;
}

}  // namespace tool
