// Lines on Windows: there are no pseudo-terminals; a COM port is in
// line_serial.cpp.
#include "sim/line.h"

namespace sim {

std::unique_ptr<Line> OpenPseudoTerminal(std::string*) { return nullptr; }

std::unique_ptr<Tap> OpenTap(std::string*) { return nullptr; }

std::string SerialDeviceName(const std::string& name) {
  return name.rfind("\\\\.\\", 0) == 0 ? name : "\\\\.\\" + name;
}

}  // namespace sim
