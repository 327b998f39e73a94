/*
 * Builds one driver session on a line. The constructor checks the options, starts the trace,
 * brings up the line (simulated, behind a device server, or a local port), loads the driver
 * library and starts the driver, either on the line itself or on a trace relay in front of it.
 * trace_ is made first because both the simulated line's observer and the relay record into it. On
 * a local port that need not be there at start, LookAfterPort is meant to be called again and
 * again: it checks the port once a second and retries a lost or unopened port with a growing wait.
 * LineTrouble, ListeningTrouble and Description report the resulting state to commands.
 */
#include "line/session.h"

#include <algorithm>
#include <chrono>
#include <ostream>
#include <span>

#include "common/tool_error.h"
#include "driver/addresses.h"
#include "hostlib/port_names.h"
#include "line/device_server_reach.h"

namespace tool {
namespace {

// How often a port in use is checked for still standing for the same device.
constexpr auto kPortLookInterval = std::chrono::seconds(1);
// Cast to the steady clock's own duration so that std::clamp in TakeUpPort gets one type together
// with portRetry_.
constexpr auto kFirstPortRetry = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::seconds(1));
constexpr auto kLastPortRetry = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::seconds(30));

}  // namespace

std::unique_ptr<hostside::DriverLibrary> LoadDriverLibrary(const std::string& path) {
  // An empty path means the library beside the tool.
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
  // Flushed line by line so that driver log lines show as they come, between the tool's own
  // output.
  driver.EchoLog([&out](const hostside::LogLine& line) { out << "driver [" << line.level << "] " << line.text << '\n' << std::flush; });
}

Session::Session(const LineOptions& options, std::ostream& diagnostics, TraceListener listener) : options_(options) {
  if (options_.baudAuto) throw UsageError("--baud auto is for torva scan: it finds the rate machines answer at");
  if (options_.simPort && !options_.port) {
    throw UsageError("--sim-port needs --port: the driver talks on --port to the simulated line on --sim-port");
  }
  // The trace comes first: the simulated line started in BringUpLine records into trace_, and
  // RelayedPort needs it as well.
  StartTrace(diagnostics, std::move(listener));
  const std::string line = BringUpLine(diagnostics);
  library_ = LoadDriverLibrary(options_.driverPath);
  driver_ = std::make_unique<hostside::DriverSession>(library_->kelMain());
  if (options_.verbose) EchoDriverLog(*driver_, diagnostics);
  // WaitsForPort reads simulatedLine_ and deviceServer_, so it must follow BringUpLine. A port
  // that cannot be opened yet does not throw here: TakeUpPort records portTrouble_ and
  // LookAfterPort tries again later.
  if (WaitsForPort()) {
    TakeUpPort(SteadyClock::now());
    return;
  }
  StartDriver(RelayedPort(line));
}

Session::~Session() {
  // The driver closes its port before the line behind it goes.
  driver_.reset();
  // The relay forwards to the line or link, so it goes before the device server link and the
  // simulated line.
  relay_.reset();
  deviceServer_.reset();
  simulatedLine_.reset();
}

// A listenable session hands every burst to the command's listener too, when it has one.
TraceListener Session::WithCommandListener(TraceListener listener) {
  if (!options_.listenable) return listener;
  // On a listenable session this lambda is never empty, so StartTrace always makes a TraceLog and
  // RelayedPort puts a relay in front of a local port.
  return [this, listener = std::move(listener)](const TracedBurst& burst) {
    if (listener) listener(burst);
    // Held only around the command's listener, which Listen may replace under the same mutex while
    // bursts are being handed on.
    std::lock_guard lock(listenerMutex_);
    if (commandListener_) commandListener_(burst);
  };
}

bool Session::Listen(TraceListener listener) {
  // listeningTrouble_ is set by RelayedPort when no relay can be had; a listener set then would
  // hear nothing.
  if (!options_.listenable || !listeningTrouble_.empty()) return false;
  std::lock_guard lock(listenerMutex_);
  commandListener_ = std::move(listener);
  return true;
}

void Session::StartTrace(std::ostream& diagnostics, TraceListener given) {
  TraceListener listener = WithCommandListener(std::move(given));
  if (!options_.trace) {
    // No trace was asked for but a listener is given: a TraceLog that writes nowhere still hands
    // the bursts on.
    if (listener) trace_ = std::make_unique<TraceLog>(nullptr, false, std::move(listener));
    return;
  }
  if (!options_.traceFile) {
    trace_ = std::make_unique<TraceLog>(&diagnostics, options_.traceDecoded, std::move(listener));
    return;
  }
  // Each run starts the trace file afresh.
  traceFile_.open(*options_.traceFile, std::ios::out | std::ios::trunc);
  if (!traceFile_) throw UsageError("cannot write the trace file " + *options_.traceFile);
  trace_ = std::make_unique<TraceLog>(&traceFile_, options_.traceDecoded, std::move(listener));
}

// The line's port: the given one, or the pseudo-terminal of the simulated
// line or of a device server's link.
std::string Session::BringUpLine(std::ostream& diagnostics) {
  // --sim-port also means a simulated line: --port then names the driver's end of the pair, and
  // the simulator serves the other end.
  if (!options_.port || options_.simPort) {
    StartSimulatedLine();
    portShown_ = options_.port.value_or(simulatedLine_->driverSide());
    return portShown_;
  }
  portShown_ = *options_.port;
  // For a device-server URL the driver opens the link's pseudo-terminal, and portShown_ becomes
  // the link's URL.
  return hostside::IsDeviceServerUrl(portShown_) ? ReachDeviceServer(diagnostics) : portShown_;
}

// The port the driver opens: `line`, or the pseudo-terminal of a trace
// relay in front of it (the simulated line is traced as it serves).
std::string Session::RelayedPort(const std::string& line) {
  // No trace_ means neither a trace nor a listener, so no relay is needed.
  if (simulated() || !trace_) return line;
  const std::string noRelay = TraceRelayUnavailable();
  // When a trace was asked for, a missing relay is not passed over: StartTraceRelay is still
  // called and its failure ends the start.
  if (!options_.trace && !noRelay.empty()) {  // listened to only: the line goes on unheard
    listeningTrouble_ = noRelay;
    return line;
  }
  std::string error;
  relay_ = StartTraceRelay(line, options_.line, *trace_, &error);
  if (!relay_) {
    // The message names the port the user gave (portShown_), not the relay's pseudo-terminal.
    throw ToolError(kExitNoLine, (options_.trace ? "cannot trace " : "cannot open port ") + portShown_ + ": " + error);
  }
  return relay_->driverSide();
}

bool Session::WaitsForPort() const { return !options_.needLineAtStart && !simulated() && !deviceServer_; }

void Session::LookAfterPort(SteadyClock::time_point now) {
  if (!WaitsForPort() || now < nextPortLook_) return;
  if (!portTrouble_.empty()) {
    TakeUpPort(now);
    return;
  }
  // The next look is set before the check, so a port that is still there is looked at again a
  // second later.
  nextPortLook_ = now + kPortLookInterval;
  const std::optional<std::string> device = hostside::PresentDevice(portShown_);
  // The same device still stands behind the name, so nothing is done. If it is gone, or another
  // device now answers to the name, the driver is ended and the relay dropped.
  if (device && device == portDevice_) return;
  driver_->End();
  relay_.reset();
  portTrouble_ = "port " + portShown_ + " is gone (its adapter unplugged, or the program that provides it stopped)";
  // A zero portRetry_ makes the first wait in TakeUpPort clamp up to kFirstPortRetry.
  portRetry_ = {};
  nextPortLook_ = now + kFirstPortRetry;
}

// The driver on the port, behind its relay; tried again later, each time a
// little later up to a bound, while it cannot be opened.
void Session::TakeUpPort(SteadyClock::time_point now) {
  try {
    // RelayedPort and StartDriver throw ToolError on failure. On success, portDevice_ records
    // which device the name stands for, for LookAfterPort to compare against.
    StartDriver(RelayedPort(portShown_));
    portDevice_ = hostside::PresentDevice(portShown_);
    portTrouble_.clear();
    nextPortLook_ = now + kPortLookInterval;
  } catch (const ToolError& error) {
    relay_.reset();
    if (portTrouble_.empty()) portTrouble_ = error.what();  // said once an outage
    // Doubles the last wait within 1 s to 30 s: starting from zero, the waits are 1, 2, 4, 8 and
    // 16 s, then 30 s each time after that.
    portRetry_ = std::clamp(2 * portRetry_, kFirstPortRetry, kLastPortRetry);
    nextPortLook_ = now + portRetry_;
  }
}

std::string Session::ReachDeviceServer(std::ostream& diagnostics) {
  // Qualified so that it reaches the free function, not this member of the same name.
  deviceServer_ = tool::ReachDeviceServer(portShown_, options_.line, options_.needLineAtStart, diagnostics);
  portShown_ = deviceServer_->address().Url();
  return deviceServer_->driverSide();
}

std::string Session::LineTrouble() const {
  // On a simulated line portTrouble_ is never set, since TakeUpPort runs only when WaitsForPort
  // holds, so the result is empty.
  return deviceServer_ ? hostside::DeviceServerTrouble(deviceServer_->address(), deviceServer_->Status()) : portTrouble_;
}

std::string Session::FailedExchangeTrouble() const {
  return deviceServer_ ? hostside::FailedExchangeTrouble(deviceServer_->address(), deviceServer_->Status()) : "";
}

// The network between the host and a device server adds to every reply's time.
int Session::DriverTimeoutMs() const {
  // For example, a 500 ms time-out with a 200 ms allowance starts the driver with 700 ms.
  return options_.timeoutMs + (deviceServer_ ? options_.networkAllowanceMs : 0);
}

void Session::StartSimulatedLine() {
  hostside::LineObserver observer;
  // Without a trace or listener the observer stays empty. With one, bytes from the driver are
  // recorded as sent and the simulator's bytes as received.
  if (trace_) {
    observer = [trace = trace_.get()](bool fromDriver, std::chrono::system_clock::time_point when,
                                      std::span<const std::uint8_t> bytes) {
      trace->Record(fromDriver ? Direction::kSent : Direction::kReceived, when, bytes.data(), bytes.size());
    };
  }
  try {
    // --sim-baud, when given, sets the simulator's rate in place of the line's.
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
    // DriverPortName can throw LineError; it is turned into kExitNoLine like the other open
    // failures.
    name = hostside::DriverPortName(driverSide);
  } catch (const hostside::LineError& error) {
    throw ToolError(kExitNoLine, "cannot open port " + driverSide + ": " + error.what());
  }
  const hostside::StartSettings settings{name, DriverTimeoutMs(), options_.line};
  // Any result other than kResultDone is a failure, and the driver's last log line, when there is
  // one, is added to the message.
  if (driver_->Start(settings) != kResultDone) {
    const std::string said = driver_->lastLog().empty() ? "" : " (driver: " + driver_->lastLog().back().text + ")";
    throw ToolError(kExitNoLine, "cannot open port " + portShown_ + said + ": " + hostside::PortOpenHint(name));
  }
}

std::string Session::Description() const {
  std::string text = simulated() ? "simulated line (" + hostside::DemoMachinesText() + ") on " + portShown_ : portShown_;
  // Only a device server adds its network allowance, for example " + 200 ms for the network".
  const std::string allowance =
      deviceServer_ ? " + " + std::to_string(options_.networkAllowanceMs) + " ms for the network" : "";
  return text + ", " + DescribeLine(options_.line) + ", time-out " + std::to_string(options_.timeoutMs) + " ms" +
         allowance;
}

}  // namespace tool
