#include <windows.h>

#include "hostlib/port_names.h"

namespace hostside {
namespace {

constexpr char kDevicePrefix[] = "\\\\.\\";

bool IsComPortAboveNine(const std::string& port) {
  // At least five characters are needed, "COM" and two digits. Only an all-upper or all-lower
  // prefix matches, so "Com10" does not.
  if (port.size() < 5 || (port.compare(0, 3, "COM") != 0 && port.compare(0, 3, "com") != 0)) return false;
  // Every character after the prefix must be a digit, so "COM1X" is not a COM port.
  return port.find_first_not_of("0123456789", 3) == std::string::npos;
}

}  // namespace

// COM10 and above are opened through the device namespace, \\.\COM10.
std::string DevicePath(const std::string& port) { return IsComPortAboveNine(port) ? kDevicePrefix + port : port; }

std::string DriverPortName(const std::string& port) {
  const std::string name = DevicePath(port);
  // "COM10" becomes "\\.\COM10", which is 9 characters and fits.
  if (name.size() <= kDriverPortNameLength) return name;
  throw LineError(LineProblem::kNameTooLong, port + ": the driver takes port names of at most " +
                                                 std::to_string(kDriverPortNameLength) + " characters");
}

std::optional<std::string> PresentDevice(const std::string& port) {
  char target[512];
  // A return of 0 means no device by that name; std::string stops at the first null of the
  // returned list.
  if (QueryDosDeviceA(port.c_str(), target, sizeof target) == 0) return std::nullopt;
  return std::string(target);
}

std::string PortOpenHint(const std::string&) {
  return "check that it exists (torva list-ports) and that no other program holds it";
}

}  // namespace hostside
