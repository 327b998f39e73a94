// One driver instance on one line, as a host runs it: the driver library
// loaded, the line brought up (a port, a serial device server's link, or a
// line served in this process such as the demo line), traced when asked, the
// driver started on it, and everything ended in order when the session goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "hostlib/device_server.h"
#include "hostlib/driver_library.h"
#include "hostlib/driver_session.h"
#include "hostlib/line_parameters.h"
#include "hostlib/served_line.h"
#include "hostlib/trace_log.h"
#include "hostlib/trace_relay.h"

namespace hostside {

struct LineSessionOptions {
  std::optional<std::string> port;       // a port or a device server's URL; none: the served line's own
  std::optional<std::string> simPort;    // the served line on this port, the driver on `port`
  std::optional<std::uint32_t> simBaud;  // pace the served line at this rate, not the driver's
  // Starts the line served in this process when no port is given or `simPort`
  // is; empty where the program serves none.
  ServedLineStart servedLine;
  LineParameters line = kDefaultLine;
  int timeoutMs = 0;
  bool timeoutGiven = false;  // by the user, rather than chosen for the rate
  // Added to the time-out when the port is a device server's URL.
  int networkAllowanceMs = kDefaultNetworkAllowanceMs;
  // A line that cannot be reached at the start (a device server away, a
  // local port missing) fails the session; else the session starts and keeps
  // trying, and takes a local port that goes away up again when it is back
  // (a service).
  bool needLineAtStart = true;
  // The session may be listened to (LineSession::Listen): a real port is
  // relayed as for a trace, where the platform can.
  bool listenable = false;
  bool trace = false;
  std::optional<std::string> traceFile;  // none: the diagnostics stream
  bool traceDecoded = false;             // a decoded line after each frame
  std::string driverPath;                // empty: beside the program
  bool verbose = false;                  // the driver's log lines on the diagnostics stream
};

// Loads the driver library (`path`, or the one beside the program);
// LineError kNoDriver when it cannot.
std::unique_ptr<DriverLibrary> LoadDriverLibrary(const std::string& path);

// The link to the device server `url` names, once its first attempt is
// over. LineError kBadUrl for a bad URL; kCannotOpen when the platform has
// no pseudo-terminals; kServerAway when the server cannot be reached and
// `needed`. Any other trouble is said on `diagnostics`, and the link keeps trying.
std::unique_ptr<DeviceServerLink> ReachDeviceServer(const std::string& url, const LineParameters& line, bool needed,
                                                    std::ostream& diagnostics);

// Shows the driver's log lines on `out` as they come.
void EchoDriverLog(DriverSession& driver, std::ostream& out);

class LineSession {
 public:
  using SteadyClock = std::chrono::steady_clock;

  // LineError when the line or the driver cannot be started (kBadSettings
  // for settings no line can take). `listener` hears the line's bytes, traced
  // whether or not the options ask for a trace. Said on `diagnostics`: what
  // keeps a device server away, the driver's log when verbose, the trace.
  LineSession(const LineSessionOptions& options, std::ostream& diagnostics, TraceListener listener = {});
  ~LineSession();
  LineSession(const LineSession&) = delete;
  LineSession& operator=(const LineSession&) = delete;

  DriverSession& driver() { return *driver_; }
  const LineSessionOptions& options() const { return options_; }
  // The line served in this process; null on a port of its own.
  ServedLine* servedLine() { return servedLine_.get(); }
  // The port of the line, or "simulated".
  std::string LineName() const { return servedLine_ ? "simulated" : portShown_; }
  // "simulated line (machines 01-05) on /dev/pts/3, 19200 baud 8N1, time-out 500 ms"
  std::string Description() const;
  // The reply time-out the driver is started with: the line's, and behind a
  // device server the network's allowance on top.
  int DriverTimeoutMs() const;
  // Why no machine of the line can answer now: its device server is away, or
  // its local port cannot be opened or is gone; empty when all is well.
  std::string LineTrouble() const;
  // What is said when the line is back: "device server reached again" or "port X open again".
  std::string LineBackText() const;
  // A session that keeps trying (needLineAtStart false) on a local port:
  // looks whether the port is still there (the driver ended when it is gone)
  // or, while it is not in use, tries to take it up again.
  void LookAfterPort(SteadyClock::time_point now);
  // What of the device server may have failed an exchange (its return included).
  std::string FailedExchangeTrouble() const;
  // The device server's link; null for a local port.
  const DeviceServerLink* deviceServer() const { return deviceServer_.get(); }
  // Hands the line's bytes to `listener` (empty: to none) as they cross it,
  // on a session started listenable; false, the line going on unheard, on
  // another or where the line cannot be listened to (ListeningTrouble says why).
  bool Listen(TraceListener listener);
  // Why the line of a listenable session cannot be listened to; empty when it can.
  const std::string& ListeningTrouble() const { return listeningTrouble_; }

 private:
  void StartTrace(std::ostream& diagnostics, TraceListener listener);
  TraceListener WithCommandListener(TraceListener listener);
  void StartServedLine();
  std::string BringUpLine(std::ostream& diagnostics);
  std::string RelayedPort(const std::string& line);
  bool WaitsForPort() const;
  void TakeUpPort(SteadyClock::time_point now);
  std::string ReachDeviceServer(std::ostream& diagnostics);
  void StartDriver(const std::string& driverSide);

  LineSessionOptions options_;
  std::ofstream traceFile_;
  std::unique_ptr<TraceLog> trace_;
  std::unique_ptr<ServedLine> servedLine_;
  std::unique_ptr<DeviceServerLink> deviceServer_;
  std::unique_ptr<TraceRelay> relay_;
  std::unique_ptr<DriverLibrary> library_;
  std::unique_ptr<DriverSession> driver_;
  std::string portShown_;
  std::string portTrouble_;                 // why the local port is not in use; empty while it is
  std::optional<std::string> portDevice_;   // the device the port stood for when it was taken up
  SteadyClock::time_point nextPortLook_{};
  SteadyClock::duration portRetry_{};
  std::mutex listenerMutex_;
  TraceListener commandListener_;  // set by Listen
  std::string listeningTrouble_;
};

}  // namespace hostside
