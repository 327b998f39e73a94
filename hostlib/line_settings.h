// A line's settings as people name them and the driver codes them: parity
// and stop bits by name, and a line in one short text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/torva.h"

namespace hostside {

// 19200 baud, 8 data bits, no parity, one stop bit.
inline constexpr LineSettings kDefaultLine{19200, 8, 0, 0};
// The driver's line settings carry the rate in 16 bits.
inline constexpr std::uint32_t kLargestBaudRate = 65535;

// "none", "odd", "even", "mark", "space" and "1", "1.5", "2" to the driver's
// codes; none when the text names none.
std::optional<std::uint16_t> ParityCode(std::string_view name);
std::optional<std::uint16_t> StopBitsCode(std::string_view name);

std::string ParityName(std::uint16_t code);
std::string StopBitsName(std::uint16_t code);

// "none, odd, even, mark, space" and "1, 1.5, 2", for messages.
std::string ParityNames();
std::string StopBitsNames();

// "19200 baud 8N1", "9600 baud 7E1.5".
std::string DescribeLine(const LineSettings& line);

}  // namespace hostside
