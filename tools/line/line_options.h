// How the tool reaches the line: the port and its settings as the options
// give them, and their spelling for people.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/torva.h"

namespace tool {

inline constexpr LineSettings kDefaultLine{19200, 8, 0, 0};

struct LineOptions {
  std::optional<std::string> port;     // none: the simulated line
  std::optional<std::string> simPort;  // serve the simulated line on this port
  std::optional<std::uint32_t> simBaud;  // pace the simulated line at this rate, not the driver's
  LineSettings line = kDefaultLine;
  int timeoutMs = 0;  // chosen for the baud rate when the options are read
  bool trace = false;
  std::optional<std::string> traceFile;  // none: stderr
  bool traceDecoded = false;             // a decoded line after each frame
  std::string driverPath;                // empty: beside the tool
  bool verbose = false;
};

// Option values to line-setting codes; nullopt when the text names none.
std::optional<std::uint16_t> ParityCode(const std::string& name);
std::optional<std::uint16_t> StopBitsCode(const std::string& name);

std::string ParityName(std::uint16_t code);
std::string StopBitsName(std::uint16_t code);

// "19200 baud 8N1", "9600 baud 7E1.5".
std::string DescribeLine(const LineSettings& line);

}  // namespace tool
