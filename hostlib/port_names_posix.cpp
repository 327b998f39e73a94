/*
 * Maps user port names to device paths and driver names on POSIX. DevicePath puts a bare name
 * under /dev/. DriverPortName shortens an overlong name by resolving links and dropping /dev/.
 * PresentDevice names the device node by its canonical path and inode, and PortOpenHint explains a
 * failed open by checking the node's existence and then its access rights.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "hostlib/port_names.h"

namespace hostside {
namespace {

constexpr char kDeviceDirectory[] = "/dev/";

}  // namespace

std::string DevicePath(const std::string& port) {
  // "ttyUSB0" becomes "/dev/ttyUSB0"; any name holding a '/' is kept as given.
  return port.find('/') == std::string::npos ? kDeviceDirectory + port : port;
}

// The driver looks a name without '/' up under /dev/, so "/dev/ttyUSB0" can
// travel as "ttyUSB0"; links such as /dev/serial/by-id/... are resolved first.
std::string DriverPortName(const std::string& port) {
  // A name that fits passes unchanged, without any check that it exists.
  if (port.size() <= kDriverPortNameLength) return port;
  std::error_code error;
  // The error-code form of canonical reports a missing target or a broken link in `error` rather
  // than throwing.
  const std::string device = std::filesystem::canonical(port, error).string();
  if (error) throw LineError(LineProblem::kNotFound, DevicePath(port) + " does not exist; see torva list-ports");
  if (device.size() <= kDriverPortNameLength) return device;
  // rfind at position 0 is a prefix test, and sizeof minus one leaves out the terminator, so
  // "/dev/ttyACM0" gives "ttyACM0".
  if (device.rfind(kDeviceDirectory, 0) == 0) {
    const std::string shortName = device.substr(sizeof kDeviceDirectory - 1);
    if (shortName.size() <= kDriverPortNameLength) return shortName;
  }
  throw LineError(LineProblem::kNameTooLong, port + " is " + device + ", and the driver takes port names of at most " +
                                                 std::to_string(kDriverPortNameLength) +
                                                 " characters with no shorter one for it; link it under a shorter name");
}

// A device node made again has another inode.
std::optional<std::string> PresentDevice(const std::string& port) {
  std::error_code error;
  const std::string device = std::filesystem::canonical(DevicePath(port), error).string();
  struct stat status {};
  // A failure to resolve and a failure to stat both mean no device.
  if (error || stat(device.c_str(), &status) != 0) return std::nullopt;
  return device + " inode " + std::to_string(status.st_ino);
}

std::string PortOpenHint(const std::string& port) {
  const std::string path = DevicePath(port);
  // Existence is checked before permission, so a missing node is not reported as a permission
  // problem.
  if (access(path.c_str(), F_OK) != 0) return path + " does not exist; see torva list-ports";
  if (access(path.c_str(), R_OK | W_OK) != 0) {
    return "no permission to use " + path + "; add yourself to its group (usually dialout)";
  }
  return "another program may hold it (ports are opened exclusively), or it is not a serial port";
}

}  // namespace hostside
