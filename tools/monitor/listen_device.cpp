#include "hostlib/port_names.h"
#include "line/device_server_reach.h"
#include "monitor/listen_port.h"

namespace tool {

ListenDevice DeviceToListenTo(const std::string& port, const hostside::LineParameters& line,
                              std::ostream& diagnostics) {
  if (!hostside::IsDeviceServerUrl(port)) return ListenDevice{hostside::DevicePath(port), nullptr};
  std::unique_ptr<hostside::DeviceServerLink> server = ReachDeviceServer(port, line, true, diagnostics);
  const std::string device = server->driverSide();
  return ListenDevice{device, std::move(server)};
}

}  // namespace tool
