#include "hostlib/device_server.h"
#include "hostlib/port_names.h"

namespace hostside {

// The relay hands the driver a pseudo-terminal, which Windows does not have;
// there the device server's own virtual COM port driver gives the driver a port.
std::unique_ptr<DeviceServerLink> StartDeviceServerLink(const DeviceServerAddress& address, const LineParameters&) {
  throw LineError(LineProblem::kNoPseudoTerminal,
                  "a device server (" + address.Url() +
                      ") is reached through a pseudo-terminal, which Windows does not have; install the server's "
                      "virtual COM port driver and give its COM port");
}

}  // namespace hostside
