// Tracing a real port: a pseudo-terminal between the driver and the port,
// with every byte forwarded both ways and recorded.
#pragma once

#include <memory>
#include <string>

#include "host/torva.h"
#include "hostlib/line_parameters.h"
#include "hostlib/trace_log.h"

namespace hostside {

class TraceRelay {
 public:
  virtual ~TraceRelay() = default;
  // The pseudo-terminal the driver opens instead of the port.
  virtual const std::string& driverSide() const = 0;
};

// Why this platform cannot relay a real port; empty where it can.
std::string TraceRelayUnavailable();

// Opens `port` with `line` and starts relaying; null, with the reason in
// `*error`, when the port cannot be opened. LineError kBadSettings where the
// platform has no pseudo-terminals (Windows).
std::unique_ptr<TraceRelay> StartTraceRelay(const std::string& port, const LineParameters& line,
                                            TraceLog& trace, std::string* error);

}  // namespace hostside
