/*
 * Turns the `--port` name into the device to open: a plain name becomes its device path with no
 * link, while a device server's URL is reached first and the link's driver-side device is returned
 * together with the link.
 */
#include "hostlib/port_names.h"
#include "hostlib/line_session.h"
#include "line/open_line.h"
#include "monitor/listen_port.h"

namespace tool {

ListenDevice DeviceToListenTo(const std::string& port, const hostside::LineParameters& line,
                              std::ostream& diagnostics) {
  if (!hostside::IsDeviceServerUrl(port)) return ListenDevice{hostside::DevicePath(port), nullptr};
  std::unique_ptr<hostside::DeviceServerLink> server = ReachLineDeviceServer(port, line, diagnostics);
  const std::string device = server->driverSide();
  return ListenDevice{device, std::move(server)};
}

}  // namespace tool
