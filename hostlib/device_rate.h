// Setting a line's rate on the device itself, for rates the driver's 16-bit
// line settings cannot carry. A serial device keeps its rate when it is
// closed, and the driver, opening it with a rate of 0, keeps it as well.
#pragma once

#include <cstdint>
#include <string>

namespace hostside {

// Sets the device `port` names (as the driver opens it) to `baudRate`,
// leaving its other settings alone; false when it cannot be opened or
// refuses the rate.
bool SetDeviceRate(const std::string& port, std::uint32_t baudRate);

}  // namespace hostside
