/*
 * Builds and holds one driver on one line, in a fixed order. The trace comes first, so the served
 * line's observer and the trace relay can record into it. Next comes the line itself: a served
 * line, a device server link, or a named port. Then the driver library and the DriverSession are
 * created, and the driver is started on the port, directly or behind a relay. A session that need
 * not have its line at start takes up a local port itself, and on each due LookAfterPort call it
 * notices the port gone, ends the driver and retries with a growing delay. The destructor tears
 * everything down in reverse order.
 */
#include "hostlib/line_session.h"

#include <algorithm>
#include <chrono>
#include <ostream>
#include <span>

#include "hostlib/port_names.h"

namespace hostside {
namespace {

constexpr auto kPortLookInterval = std::chrono::seconds(1);
// Both bounds are in the steady clock's own duration, so std::clamp can compare them with
// portRetry_ as one type.
constexpr auto kFirstPortRetry = std::chrono::duration_cast<LineSession::SteadyClock::duration>(std::chrono::seconds(1));
constexpr auto kLastPortRetry = std::chrono::duration_cast<LineSession::SteadyClock::duration>(std::chrono::seconds(30));

}  // namespace

std::unique_ptr<DeviceServerLink> ReachDeviceServer(const std::string& url, const LineParameters& line, bool needed,
                                                      std::ostream& diagnostics) {
  std::unique_ptr<DeviceServerLink> link;
  try {
    link = StartDeviceServerLink(ParseDeviceServerUrl(url), line);
  } catch (const LineError& error) {
    // No pseudo-terminal for the relay is the platform's lack, not a port pair to name.
    if (error.problem() != LineProblem::kNoPseudoTerminal) throw;
    throw LineError(LineProblem::kCannotOpen, error.what());
  }
  // The wait covers one connection attempt plus the confirmation of the line settings before
  // connected is judged.
  const DeviceServerStatus status = link->WaitReady(kConnectTimeout + kSettingsConfirmTimeout);
  // When the line is not needed at start, an unreachable server is no error: the link is returned
  // and keeps trying, and its trouble is printed below.
  if (!status.connected && needed) {
    throw LineError(LineProblem::kServerAway,
                    "cannot reach the device server " + link->address().Url() + ": " + status.problem +
                        "; check that the server is on and on the network, and its host and TCP port");
  }
  const std::string trouble = DeviceServerTrouble(link->address(), status);
  if (!trouble.empty()) diagnostics << "torva: " << trouble << '\n' << std::flush;
  return link;
}

std::unique_ptr<DriverLibrary> LoadDriverLibrary(const std::string& path) {
  // An empty path means the library's default location.
  const std::string file = path.empty() ? DriverLibrary::DefaultPath() : path;
  std::string error;
  std::unique_ptr<DriverLibrary> library = DriverLibrary::Load(file, &error);
  if (!library) throw LineError(LineProblem::kNoDriver, "cannot load the driver library " + file + ": " + error);
  return library;
}

void EchoDriverLog(DriverSession& driver, std::ostream& out) {
  // The lambda keeps `out` by reference, so the stream must outlive the driver's use of the echo.
  driver.EchoLog([&out](const LogLine& line) { out << "driver [" << line.level << "] " << line.text << '\n' << std::flush; });
}

LineSession::LineSession(const LineSessionOptions& options, std::ostream& diagnostics, TraceListener listener)
    : options_(options) {
  // The trace is started before the line because StartServedLine and RelayedPort both read trace_.
  StartTrace(diagnostics, std::move(listener));
  const std::string line = BringUpLine(diagnostics);
  library_ = LoadDriverLibrary(options_.driverPath);
  driver_ = std::make_unique<DriverSession>(library_->kelMain());
  if (options_.verbose) EchoDriverLog(*driver_, diagnostics);
  // In this mode a port that cannot be opened does not throw: TakeUpPort records the trouble and
  // schedules a retry.
  if (WaitsForPort()) {
    TakeUpPort(SteadyClock::now());
    return;
  }
  StartDriver(RelayedPort(line));
}

LineSession::~LineSession() {
  // The driver closes its port before the line behind it goes.
  driver_.reset();
  // The relay, the device server link and the served line are then released in the reverse of
  // their setup.
  relay_.reset();
  deviceServer_.reset();
  servedLine_.reset();
}

// A listenable session hands every burst to the command's listener too, when it has one.
TraceListener LineSession::WithCommandListener(TraceListener listener) {
  if (!options_.listenable) return listener;
  // The mutex serialises this call with Listen, which may replace commandListener_ at the same
  // time.
  return [this, listener = std::move(listener)](const TracedBurst& burst) {
    if (listener) listener(burst);
    std::lock_guard lock(listenerMutex_);
    if (commandListener_) commandListener_(burst);
  };
}

bool LineSession::Listen(TraceListener listener) {
  // A recorded listening trouble means no relay carries the port's bytes, so a listener would hear
  // nothing.
  if (!options_.listenable || !listeningTrouble_.empty()) return false;
  std::lock_guard lock(listenerMutex_);
  commandListener_ = std::move(listener);
  return true;
}

void LineSession::StartTrace(std::ostream& diagnostics, TraceListener given) {
  TraceListener listener = WithCommandListener(std::move(given));
  // Without a trace, a TraceLog with no stream exists only to feed a listener. With no listener
  // either, trace_ stays null and RelayedPort adds no relay.
  if (!options_.trace) {
    if (listener) trace_ = std::make_unique<TraceLog>(nullptr, false, std::move(listener));
    return;
  }
  if (!options_.traceFile) {
    trace_ = std::make_unique<TraceLog>(&diagnostics, options_.traceDecoded, std::move(listener));
    return;
  }
  // The file is truncated, so each session starts it anew.
  traceFile_.open(*options_.traceFile, std::ios::out | std::ios::trunc);
  if (!traceFile_) throw LineError(LineProblem::kBadSettings, "cannot write the trace file " + *options_.traceFile);
  trace_ = std::make_unique<TraceLog>(&traceFile_, options_.traceDecoded, std::move(listener));
}

// The line's port: the given one, or the pseudo-terminal of the served
// line or of a device server's link.
std::string LineSession::BringUpLine(std::ostream& diagnostics) {
  // With simPort the served line starts even though a port is given, and the driver opens the
  // given port; otherwise the driver opens the served line's own side.
  if (!options_.port || options_.simPort) {
    StartServedLine();
    portShown_ = options_.port.value_or(servedLine_->driverSide());
    return portShown_;
  }
  portShown_ = *options_.port;
  return IsDeviceServerUrl(portShown_) ? ReachDeviceServer(diagnostics) : portShown_;
}

// The port the driver opens: `line`, or the pseudo-terminal of a trace
// relay in front of it (the served line is traced as it serves).
std::string LineSession::RelayedPort(const std::string& line) {
  if (servedLine_ || !trace_) return line;
  const std::string noRelay = TraceRelayUnavailable();
  // A listen-only session on a platform without relays records why, so Listen later returns false.
  // When a trace was asked for, a failed relay start throws below instead.
  if (!options_.trace && !noRelay.empty()) {  // listened to only: the line goes on unheard
    listeningTrouble_ = noRelay;
    return line;
  }
  std::string error;
  relay_ = StartTraceRelay(line, options_.line, *trace_, &error);
  if (!relay_) {
    throw LineError(LineProblem::kCannotOpen, (options_.trace ? "cannot trace " : "cannot open port ") + portShown_ + ": " + error);
  }
  return relay_->driverSide();
}

// Only a local port is waited for: served lines and device server links never take this path.
bool LineSession::WaitsForPort() const { return !options_.needLineAtStart && !servedLine_ && !deviceServer_; }

void LineSession::LookAfterPort(SteadyClock::time_point now) {
  if (!WaitsForPort() || now < nextPortLook_) return;
  // While the port is out of use, every due look retries TakeUpPort rather than checking the
  // device.
  if (!portTrouble_.empty()) {
    TakeUpPort(now);
    return;
  }
  nextPortLook_ = now + kPortLookInterval;
  const std::optional<std::string> device = PresentDevice(portShown_);
  // A different device now under the same name counts as gone too, and it is taken up afresh.
  if (device && device == portDevice_) return;
  // The driver is ended before the relay is dropped, so its port closes before the line behind it.
  driver_->End();
  relay_.reset();
  portTrouble_ = "port " + portShown_ + " is gone (its adapter unplugged, or the program that provides it stopped)";
  // Resetting the delay to zero makes the first failed retry clamp 2 × 0 up to 1 s.
  portRetry_ = {};
  nextPortLook_ = now + kFirstPortRetry;
}

// The driver on the port, behind its relay; tried again later, each time a
// little later up to a bound, while it cannot be opened.
void LineSession::TakeUpPort(SteadyClock::time_point now) {
  try {
    StartDriver(RelayedPort(portShown_));
    portDevice_ = PresentDevice(portShown_);
    portTrouble_.clear();
    nextPortLook_ = now + kPortLookInterval;
  } catch (const LineError& error) {
    relay_.reset();
    if (portTrouble_.empty()) portTrouble_ = error.what();  // said once an outage
    // The delay doubles from 0 to 1 s, then 2, 4, 8 and 16 s, and then clamps at 30 s.
    portRetry_ = std::clamp(2 * portRetry_, kFirstPortRetry, kLastPortRetry);
    nextPortLook_ = now + portRetry_;
  }
}

std::string LineSession::ReachDeviceServer(std::ostream& diagnostics) {
  deviceServer_ = hostside::ReachDeviceServer(portShown_, options_.line, options_.needLineAtStart, diagnostics);
  portShown_ = deviceServer_->address().Url();
  return deviceServer_->driverSide();
}

std::string LineSession::LineTrouble() const {
  return deviceServer_ ? DeviceServerTrouble(deviceServer_->address(), deviceServer_->Status()) : portTrouble_;
}

std::string LineSession::LineBackText() const {
  return deviceServer_ ? "device server reached again" : "port " + LineName() + " open again";
}

std::string LineSession::FailedExchangeTrouble() const {
  return deviceServer_ ? hostside::FailedExchangeTrouble(deviceServer_->address(), deviceServer_->Status()) : "";
}

// The network between the host and a device server adds to every reply's time.
int LineSession::DriverTimeoutMs() const {
  // For example, a 500 ms time-out with a 200 ms allowance starts the driver with 700 ms.
  return options_.timeoutMs + (deviceServer_ ? options_.networkAllowanceMs : 0);
}

void LineSession::StartServedLine() {
  // An empty servedLine means the program serves no line, so a port must be named.
  if (!options_.servedLine) throw LineError(LineProblem::kBadSettings, "no port given: name the port of the machines");
  LineObserver observer;
  if (trace_) {
    // The observer keeps a raw pointer. trace_ is declared before servedLine_ and the destructor
    // resets servedLine_ first, so the pointer outlives the line.
    observer = [trace = trace_.get()](bool fromDriver, std::chrono::system_clock::time_point when,
                                      std::span<const std::uint8_t> bytes) {
      trace->Record(fromDriver ? Direction::kSent : Direction::kReceived, when, bytes.data(), bytes.size());
    };
  }
  servedLine_ = options_.servedLine(std::move(observer));
}

void LineSession::StartDriver(const std::string& driverSide) {
  std::string name;
  try {
    name = DriverPortName(driverSide);
  } catch (const LineError& error) {
    // Port name errors keep their original problem and gain the port they concern.
    throw LineError(error.problem(), "cannot open port " + driverSide + ": " + error.what());
  }
  const StartSettings settings{name, DriverTimeoutMs(), options_.line};
  if (driver_->Start(settings) != kResultDone) {
    // The driver's last log line, when there is one, is the only detail of why Start failed.
    const std::string said = driver_->lastLog().empty() ? "" : " (driver: " + driver_->lastLog().back().text + ")";
    throw LineError(LineProblem::kCannotOpen, "cannot open port " + portShown_ + said + ": " + PortOpenHint(name));
  }
}

std::string LineSession::Description() const {
  // A served line shows its own description and the port it is on; otherwise the shown port or
  // device server URL stands alone.
  std::string text = servedLine_ ? servedLine_->Description() + " on " + portShown_ : portShown_;
  const std::string allowance =
      deviceServer_ ? " + " + std::to_string(options_.networkAllowanceMs) + " ms for the network" : "";
  return text + ", " + DescribeLine(options_.line) + ", time-out " + std::to_string(options_.timeoutMs) + " ms" +
         allowance;
}

}  // namespace hostside
