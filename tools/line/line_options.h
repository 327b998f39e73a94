// How the tool reaches the line: the port and its settings as the options
// give them, and their spelling for people.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/torva.h"
#include "hostlib/device_server.h"
#include "hostlib/line_settings.h"

namespace tool {

using hostside::DescribeLine;
using hostside::kDefaultLine;
using hostside::ParityCode;
using hostside::ParityName;
using hostside::StopBitsCode;
using hostside::StopBitsName;

// The --baud value that has scan find the line's rate.
inline constexpr char kAutoBaud[] = "auto";

struct LineOptions {
  std::optional<std::string> port;     // none: the simulated line
  std::optional<std::string> simPort;  // serve the simulated line on this port
  std::optional<std::uint32_t> simBaud;  // pace the simulated line at this rate, not the driver's
  hostside::LineParameters line = kDefaultLine;
  int timeoutMs = 0;  // chosen for the baud rate when the options are read
  bool timeoutGiven = false;  // by the user, rather than chosen for the rate
  bool baudAuto = false;      // --baud auto: scan tries the usual rates
  // Added to the time-out when the port is a device server's URL.
  int networkAllowanceMs = hostside::kDefaultNetworkAllowanceMs;
  // A line that cannot be reached at the start (a device server away, a
  // local port missing) fails the session (the tool); else the session
  // starts and keeps trying, and takes a local port that goes away up again
  // when it is back (the gateway).
  bool needLineAtStart = true;
  // The command may listen to the line's bytes (Session::Listen): a real
  // port is relayed as for a trace, where the platform can.
  bool listenable = false;
  bool trace = false;
  std::optional<std::string> traceFile;  // none: stderr
  bool traceDecoded = false;             // a decoded line after each frame
  std::string driverPath;                // empty: beside the tool
  bool verbose = false;
};

}  // namespace tool
