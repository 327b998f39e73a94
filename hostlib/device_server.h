// Lines reached through a serial device server, named by URL:
// rfc2217://HOST:PORT (the host sets the server's port through the Telnet
// COM-port option) and tcp://HOST:PORT (raw bytes; the server is set up for
// the line). The link relays the connection to a local pseudo-terminal that
// the driver opens like any port, so every byte still goes through the
// driver. A connection that drops is made again with back-off; meanwhile
// what the driver sends is dropped and its machines do not answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hostlib/line_parameters.h"

namespace hostside {

enum class DeviceServerKind { kRfc2217, kRawTcp };

struct DeviceServerAddress {
  DeviceServerKind kind = DeviceServerKind::kRawTcp;
  std::string host;
  std::uint16_t port = 0;

  std::string Url() const;  // "rfc2217://host:port", an IPv6 host in brackets
};

// Whether `port` names a device server rather than a local port: it has a
// scheme ("...://").
bool IsDeviceServerUrl(std::string_view port);

// The address in `url`; LineError (kBadUrl) saying what is wrong otherwise.
DeviceServerAddress ParseDeviceServerUrl(std::string_view url);

// The time the network may add to a reply, on top of the line's time-out,
// when the line is behind a device server.
inline constexpr int kDefaultNetworkAllowanceMs = 100;
inline constexpr int kLongestNetworkAllowanceMs = 5000;
// How long one attempt to connect may take.
inline constexpr std::chrono::milliseconds kConnectTimeout{3000};
// Waits between attempts: doubling from the first to the last.
inline constexpr std::chrono::milliseconds kFirstReconnectWait{250};
inline constexpr std::chrono::milliseconds kLongestReconnectWait{5000};
// How long an rfc2217 server has to confirm the line's settings.
inline constexpr std::chrono::milliseconds kSettingsConfirmTimeout{3000};

struct DeviceServerStatus {
  bool connected = false;
  // Why the server is away or not usable: "connection refused", "the device
  // server closed the connection", "it did not confirm the line's settings";
  // empty when all is well.
  std::string problem;
  int connections = 0;  // made so far; more than one means it came back
  std::uint64_t bytesToServer = 0;
  std::uint64_t bytesFromServer = 0;
  std::uint64_t droppedWhileAway = 0;  // bytes the driver sent while there was no connection
  // Why it was away before the connection it is back on, until something
  // comes back through that connection: the exchanges that fail meanwhile
  // fail for the server's sake, not the machines'.
  std::string awayBefore;
};

// "device server rfc2217://10.0.0.7:4001 is away: connection refused"; empty when connected and well.
std::string DeviceServerTrouble(const DeviceServerAddress& address, const DeviceServerStatus& status);
// Why an exchange that failed may be the server's doing, with what to check:
// its trouble, or, after it came back and before anything came back through
// it, its return ("device server ... is back after being away (...) and no
// reply has come through it yet, ..."); empty when neither.
std::string FailedExchangeTrouble(const DeviceServerAddress& address, const DeviceServerStatus& status);

class DeviceServerLink {
 public:
  virtual ~DeviceServerLink() = default;
  // The pseudo-terminal the driver opens for the line.
  virtual const std::string& driverSide() const = 0;
  virtual const DeviceServerAddress& address() const = 0;
  virtual DeviceServerStatus Status() const = 0;
  // Waits up to `wait` for the first connection (and, for rfc2217, the
  // server's confirmation of the settings); the status at the end.
  virtual DeviceServerStatus WaitReady(std::chrono::milliseconds wait) = 0;
};

// Starts relaying in the background. LineError: kNoPseudoTerminal where the
// platform has none (Windows: use the server's virtual COM port driver).
std::unique_ptr<DeviceServerLink> StartDeviceServerLink(const DeviceServerAddress& address,
                                                        const LineParameters& line);

}  // namespace hostside
