/*
 * Maps parity and stop-bit names to the driver's codes, which are simply the indexes of two small
 * tables, and maps codes back to names or to the letters of a line's short text such as "8N1". It
 * also converts between the host's LineParameters and the driver's LineSettings, where a rate too
 * large for the driver's 16 bits travels as 0.
 */
#include "hostlib/line_parameters.h"

#include <array>

namespace hostside {
namespace {

struct Named {
  const char* name;
  const char* letter;  // as in "8N1"
};

// Indexed by the driver's codes.
constexpr std::array<Named, 5> kParities{{{"none", "N"}, {"odd", "O"}, {"even", "E"}, {"mark", "M"}, {"space", "S"}}};
// Codes outside a table show as "?" in DescribeLine and as "code N" in the name functions, so an
// unknown code from the driver still prints.
constexpr std::array<Named, 3> kStopBits{{{"1", "1"}, {"1.5", "1.5"}, {"2", "2"}}};

template <std::size_t N>
std::optional<std::uint16_t> CodeOf(const std::array<Named, N>& table, std::string_view name) {
  // The match is exact and case-sensitive: "None" or " none" yields no code.
  for (std::size_t code = 0; code < N; ++code) {
    if (name == table[code].name) return static_cast<std::uint16_t>(code);
  }
  return std::nullopt;
}

template <std::size_t N>
const char* LetterOf(const std::array<Named, N>& table, std::uint16_t code) {
  return code < N ? table[code].letter : "?";
}

template <std::size_t N>
std::string NameOf(const std::array<Named, N>& table, std::uint16_t code) {
  return code < N ? table[code].name : "code " + std::to_string(code);
}

template <std::size_t N>
std::string NamesOf(const std::array<Named, N>& table) {
  std::string names;
  for (const Named& named : table) names += (names.empty() ? "" : ", ") + std::string(named.name);
  return names;
}

}  // namespace

std::optional<std::uint16_t> ParityCode(std::string_view name) { return CodeOf(kParities, name); }

std::optional<std::uint16_t> StopBitsCode(std::string_view name) { return CodeOf(kStopBits, name); }

// Only the low byte of the code is looked up, so 0x0102 reads as code 2, "even".
std::string ParityName(std::uint16_t code) { return NameOf(kParities, code & 0xFF); }

std::string StopBitsName(std::uint16_t code) { return NameOf(kStopBits, code & 0xFF); }

std::string ParityNames() { return NamesOf(kParities); }

std::string StopBitsNames() { return NamesOf(kStopBits); }

bool RateSetOnDevice(const LineParameters& line) { return line.baudRate > kLargestDriverBaudRate; }

LineSettings DriverSettings(const LineParameters& line) {
  // For example, 115200 exceeds 65535 and travels as 0 for the driver to keep, while 19200 travels
  // unchanged. Because larger rates are zeroed first, the cast to 16 bits never truncates.
  const std::uint32_t rate = RateSetOnDevice(line) ? 0 : line.baudRate;
  return LineSettings{static_cast<std::uint16_t>(rate), line.dataBits, line.stopBits, line.parity};
}

LineParameters FromDriver(const LineSettings& settings) {
  return LineParameters{settings.baudRate, settings.dataBits, settings.stopBits, settings.parity};
}

std::string DescribeLine(const LineParameters& line) {
  // With kDefaultLine {19200, 8, 0, 0} this gives "19200 baud 8N1".
  return std::to_string(line.baudRate) + " baud " + std::to_string(line.dataBits & 0xFF) +
         LetterOf(kParities, line.parity & 0xFF) + LetterOf(kStopBits, line.stopBits & 0xFF);
}

}  // namespace hostside
