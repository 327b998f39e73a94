#include "line/session.h"

#include <chrono>
#include <ostream>
#include <span>

#include "common/tool_error.h"
#include "driver/addresses.h"
#include "hostlib/port_names.h"
#include "line/device_server_reach.h"

namespace tool {

std::unique_ptr<hostside::DriverLibrary> LoadDriverLibrary(const std::string& path) {
  const std::string file = path.empty() ? hostside::DriverLibrary::DefaultPath() : path;
  std::string error;
  std::unique_ptr<hostside::DriverLibrary> library = hostside::DriverLibrary::Load(file, &error);
  if (!library) {
    throw ToolError(kExitNoLine, "cannot load the driver library " + file + ": " + error +
                                     "; give its file with --driver");
  }
  return library;
}

void EchoDriverLog(hostside::DriverSession& driver, std::ostream& out) {
  driver.EchoLog([&out](const hostside::LogLine& line) { out << "driver [" << line.level << "] " << line.text << '\n' << std::flush; });
}

Session::Session(const LineOptions& options, std::ostream& diagnostics, TraceListener listener) : options_(options) {
  if (options_.baudAuto) throw UsageError("--baud auto is for torva scan: it finds the rate machines answer at");
  if (options_.simPort && !options_.port) {
    throw UsageError("--sim-port needs --port: the driver talks on --port to the simulated line on --sim-port");
  }
  StartTrace(diagnostics, std::move(listener));
  const std::string driverSide = BringUpLine(diagnostics);
  library_ = LoadDriverLibrary(options_.driverPath);
  driver_ = std::make_unique<hostside::DriverSession>(library_->kelMain());
  if (options_.verbose) EchoDriverLog(*driver_, diagnostics);
  StartDriver(driverSide);
}

Session::~Session() {
  // The driver closes its port before the line behind it goes.
  driver_.reset();
  relay_.reset();
  deviceServer_.reset();
  simulatedLine_.reset();
}

// A listenable session hands every burst to the command's listener too, when it has one.
TraceListener Session::WithCommandListener(TraceListener listener) {
  if (!options_.listenable) return listener;
  return [this, listener = std::move(listener)](const TracedBurst& burst) {
    if (listener) listener(burst);
    std::lock_guard lock(listenerMutex_);
    if (commandListener_) commandListener_(burst);
  };
}

bool Session::Listen(TraceListener listener) {
  if (!options_.listenable || !listeningTrouble_.empty()) return false;
  std::lock_guard lock(listenerMutex_);
  commandListener_ = std::move(listener);
  return true;
}

void Session::StartTrace(std::ostream& diagnostics, TraceListener given) {
  TraceListener listener = WithCommandListener(std::move(given));
  if (!options_.trace) {
    if (listener) trace_ = std::make_unique<TraceLog>(nullptr, false, std::move(listener));
    return;
  }
  if (!options_.traceFile) {
    trace_ = std::make_unique<TraceLog>(&diagnostics, options_.traceDecoded, std::move(listener));
    return;
  }
  traceFile_.open(*options_.traceFile, std::ios::out | std::ios::trunc);
  if (!traceFile_) throw UsageError("cannot write the trace file " + *options_.traceFile);
  trace_ = std::make_unique<TraceLog>(&traceFile_, options_.traceDecoded, std::move(listener));
}

// The port the driver opens: the given one, the pseudo-terminal of the
// simulated line or of a device server's link, or the pseudo-terminal of a
// trace relay in front of either port.
std::string Session::BringUpLine(std::ostream& diagnostics) {
  if (!options_.port || options_.simPort) {
    StartSimulatedLine();
    portShown_ = options_.port.value_or(simulatedLine_->driverSide());
    return portShown_;
  }
  portShown_ = *options_.port;
  const std::string port = hostside::IsDeviceServerUrl(portShown_) ? ReachDeviceServer(diagnostics) : portShown_;
  if (!trace_) return port;
  const std::string noRelay = TraceRelayUnavailable();
  if (!options_.trace && !noRelay.empty()) {  // listened to only: the line goes on unheard
    listeningTrouble_ = noRelay;
    return port;
  }
  std::string error;
  relay_ = StartTraceRelay(port, options_.line, *trace_, &error);
  if (!relay_) {
    throw ToolError(kExitNoLine, (options_.trace ? "cannot trace " : "cannot open port ") + portShown_ + ": " + error);
  }
  return relay_->driverSide();
}

std::string Session::ReachDeviceServer(std::ostream& diagnostics) {
  deviceServer_ = tool::ReachDeviceServer(portShown_, options_.line, options_.needDeviceServerAtStart, diagnostics);
  portShown_ = deviceServer_->address().Url();
  return deviceServer_->driverSide();
}

std::string Session::DeviceServerTrouble() const {
  return deviceServer_ ? hostside::DeviceServerTrouble(deviceServer_->address(), deviceServer_->Status()) : "";
}

std::string Session::FailedExchangeTrouble() const {
  return deviceServer_ ? hostside::FailedExchangeTrouble(deviceServer_->address(), deviceServer_->Status()) : "";
}

// The network between the host and a device server adds to every reply's time.
int Session::DriverTimeoutMs() const {
  return options_.timeoutMs + (deviceServer_ ? options_.networkAllowanceMs : 0);
}

void Session::StartSimulatedLine() {
  hostside::LineObserver observer;
  if (trace_) {
    observer = [trace = trace_.get()](bool fromDriver, std::chrono::system_clock::time_point when,
                                      std::span<const std::uint8_t> bytes) {
      trace->Record(fromDriver ? Direction::kSent : Direction::kReceived, when, bytes.data(), bytes.size());
    };
  }
  try {
    simulatedLine_ = hostside::SimulatedLine::Start(options_.simPort,
                                                    options_.simBaud.value_or(options_.line.baudRate), observer);
  } catch (const hostside::LineError& error) {
    // Without pseudo-terminals (Windows) the simulated line needs a port pair named.
    if (error.problem() == hostside::LineProblem::kNoPseudoTerminal) {
      throw UsageError(std::string("--port is needed: ") + error.what());
    }
    throw ToolError(kExitNoLine, std::string("cannot start the simulated line: ") + error.what());
  }
}

void Session::StartDriver(const std::string& driverSide) {
  std::string name;
  try {
    name = hostside::DriverPortName(driverSide);
  } catch (const hostside::LineError& error) {
    throw ToolError(kExitNoLine, "cannot open port " + driverSide + ": " + error.what());
  }
  const hostside::StartSettings settings{name, DriverTimeoutMs(), options_.line};
  if (driver_->Start(settings) != kResultDone) {
    const std::string said = driver_->lastLog().empty() ? "" : " (driver: " + driver_->lastLog().back().text + ")";
    throw ToolError(kExitNoLine, "cannot open port " + portShown_ + said + ": " + hostside::PortOpenHint(name));
  }
}

std::string Session::Description() const {
  std::string text = simulated() ? "simulated line (" + hostside::DemoMachinesText() + ") on " + portShown_ : portShown_;
  const std::string allowance =
      deviceServer_ ? " + " + std::to_string(options_.networkAllowanceMs) + " ms for the network" : "";
  return text + ", " + DescribeLine(options_.line) + ", time-out " + std::to_string(options_.timeoutMs) + " ms" +
         allowance;
}

}  // namespace tool
