// One driver instance on one line, as a host runs it: the driver library
// loaded, the line up (real, simulated or traced), the driver started on it,
// and ended when the session goes.
#pragma once

#include <chrono>
#include <fstream>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "hostlib/device_server.h"
#include "hostlib/driver_library.h"
#include "hostlib/driver_session.h"
#include "hostlib/simulated_line.h"
#include "line/line_options.h"
#include "line/trace_log.h"
#include "line/trace_relay.h"

namespace tool {

using SteadyClock = std::chrono::steady_clock;

// Loads the driver library (`path`, or the one beside the tool); ToolError
// with kExitNoLine when it cannot.
std::unique_ptr<hostside::DriverLibrary> LoadDriverLibrary(const std::string& path);

// Shows the driver's log lines on `out` as they come.
void EchoDriverLog(hostside::DriverSession& driver, std::ostream& out);

class Session {
 public:
  // ToolError: kExitUsage for contradicting options, kExitNoLine when the
  // line or the driver cannot be started. `listener` hears the line's bytes,
  // traced whether or not the options ask for a trace.
  Session(const LineOptions& options, std::ostream& diagnostics, TraceListener listener = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  hostside::DriverSession& driver() { return *driver_; }
  const LineOptions& options() const { return options_; }
  bool simulated() const { return simulatedLine_ != nullptr; }
  // The simulated line's machines; null on a real port.
  sim::Simulator* simulator() { return simulatedLine_ ? &simulatedLine_->simulator() : nullptr; }
  // The port of the line, or "simulated".
  std::string LineName() const { return simulated() ? "simulated" : portShown_; }
  // "simulated line (machines 01-05) on /dev/pts/3, 19200 baud 8N1, time-out 500 ms"
  std::string Description() const;
  // The reply time-out the driver is started with: the line's, and behind a
  // device server the network's allowance on top.
  int DriverTimeoutMs() const;
  // Why no machine of the line can answer now: its device server is away, or
  // its local port cannot be opened or is gone; empty when all is well.
  std::string LineTrouble() const;
  // A session that keeps trying (LineOptions::needLineAtStart false) on a
  // local port: looks whether the port is still there (the driver ended
  // when it is gone) or, while it is not in use, tries to take it up again.
  void LookAfterPort(SteadyClock::time_point now);
  // What of the device server may have failed an exchange (its return included).
  std::string FailedExchangeTrouble() const;
  // The device server's link; null for a local port.
  const hostside::DeviceServerLink* deviceServer() const { return deviceServer_.get(); }
  // Hands the line's bytes to `listener` (empty: to none) as they cross it,
  // on a session started listenable; false, the line going on unheard, on
  // another or where the line cannot be listened to (ListeningTrouble says why).
  bool Listen(TraceListener listener);
  // Why the line of a listenable session cannot be listened to; empty when it can.
  const std::string& ListeningTrouble() const { return listeningTrouble_; }

 private:
  void StartTrace(std::ostream& diagnostics, TraceListener listener);
  TraceListener WithCommandListener(TraceListener listener);
  void StartSimulatedLine();
  std::string BringUpLine(std::ostream& diagnostics);
  std::string RelayedPort(const std::string& line);
  bool WaitsForPort() const;
  void TakeUpPort(SteadyClock::time_point now);
  std::string ReachDeviceServer(std::ostream& diagnostics);
  void StartDriver(const std::string& driverSide);

  LineOptions options_;
  std::ofstream traceFile_;
  std::unique_ptr<TraceLog> trace_;
  std::unique_ptr<hostside::SimulatedLine> simulatedLine_;
  std::unique_ptr<hostside::DeviceServerLink> deviceServer_;
  std::unique_ptr<TraceRelay> relay_;
  std::unique_ptr<hostside::DriverLibrary> library_;
  std::unique_ptr<hostside::DriverSession> driver_;
  std::string portShown_;
  std::string portTrouble_;                 // why the local port is not in use; empty while it is
  std::optional<std::string> portDevice_;   // the device the port stood for when it was taken up
  SteadyClock::time_point nextPortLook_{};
  SteadyClock::duration portRetry_{};
  std::mutex listenerMutex_;
  TraceListener commandListener_;  // set by Listen
  std::string listeningTrouble_;
};

}  // namespace tool
