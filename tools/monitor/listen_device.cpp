#include <array>
#include <string_view>

#include "common/tool_error.h"
#include "hostlib/port_names.h"
#include "monitor/listen_port.h"

namespace tool {
namespace {

constexpr std::array<std::string_view, 2> kDeviceServerSchemes = {"rfc2217://", "tcp://"};

}  // namespace

std::string ListenDevice(const std::string& port) {
  for (std::string_view scheme : kDeviceServerSchemes) {
    if (port.starts_with(scheme)) {
      throw UsageError("torva monitor cannot listen to a device server (" + port + ") yet: give the local port");
    }
  }
  return hostside::DevicePath(port);
}

}  // namespace tool
