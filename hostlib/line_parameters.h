// A line's settings as people name them and the driver codes them: parity
// and stop bits by name, and a line in one short text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/torva.h"

namespace hostside {

// A line as the host sets it up. The driver's line settings carry the rate in
// 16 bits; a faster line (115,200 baud) is set to its rate on the device
// before the driver opens it, and the driver, given a rate of 0, keeps it.
struct LineParameters {
  std::uint32_t baudRate;
  std::uint16_t dataBits;
  std::uint16_t stopBits;
  std::uint16_t parity;
};

// 19200 baud, 8 data bits, no parity, one stop bit.
inline constexpr LineParameters kDefaultLine{19200, 8, 0, 0};
// The largest rate the driver's line settings carry.
inline constexpr std::uint32_t kLargestDriverBaudRate = 65535;
// The fastest rate a line is set to: what common RS485 adapters reach.
inline constexpr std::uint32_t kFastestBaudRate = 4'000'000;

// Whether the host sets the rate on the device, the driver's 16 bits being
// too few for it.
bool RateSetOnDevice(const LineParameters& line);
// The driver's settings for `line`: a rate set on the device travels as 0.
LineSettings DriverSettings(const LineParameters& line);
LineParameters FromDriver(const LineSettings& settings);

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
std::string DescribeLine(const LineParameters& line);

}  // namespace hostside
