#include "hostlib/port_names.h"
#include "hostlib/trace_relay.h"

namespace hostside {

// Windows has no pseudo-terminals to put between the driver and a port.
std::string TraceRelayUnavailable() { return "Windows has no pseudo-terminal to put between the driver and the port"; }

std::unique_ptr<TraceRelay> StartTraceRelay(const std::string&, const LineParameters&, TraceLog&, std::string*) {
  throw LineError(LineProblem::kBadSettings,
                  "--trace of a real port needs Linux; on Windows it traces the simulated line of --sim-port");
}

}  // namespace hostside
