// The Telnet side of a device server reached as rfc2217://: the line's bytes
// with the Telnet escape doubled, the option negotiation a client must take
// part in, and the COM-port option's commands that set the server's serial
// port (rate, data bits, parity, stop bits) and its confirmations. Pure byte
// work, no sockets: the relay feeds it what the connection brings.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "hostlib/line_parameters.h"

namespace hostside {

namespace telnet {
inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;
inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPort = 44;
// COM-port commands from the client; the server confirms each with the code + 100.
inline constexpr std::uint8_t kSetBaudRate = 1;
inline constexpr std::uint8_t kSetDataSize = 2;
inline constexpr std::uint8_t kSetParity = 3;
inline constexpr std::uint8_t kSetStopSize = 4;
inline constexpr std::uint8_t kSetControl = 5;
inline constexpr std::uint8_t kServerReplyOffset = 100;
}  // namespace telnet

// The server's port settings as it confirmed them; a field stays empty until
// its confirmation came.
struct ConfirmedSettings {
  std::optional<std::uint32_t> baudRate;
  std::optional<std::uint8_t> dataBits;
  std::optional<std::uint8_t> parity;    // the option's codes: 1 none, 2 odd, 3 even, 4 mark, 5 space
  std::optional<std::uint8_t> stopBits;  // 1 one, 2 two, 3 one and a half
};

class TelnetComPort {
 public:
  explicit TelnetComPort(const LineParameters& line) : line_(line) {}

  // What a client says first: it will speak the COM-port option and asks
  // for binary transmission both ways.
  std::vector<std::uint8_t> Greeting();

  // Appends the line's bytes to `out` as they go to the server.
  static void Escape(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);

  // Takes bytes from the server: the line's bytes are appended to `lineBytes`,
  // answers to the server's negotiation to `answers`. Frames split anywhere
  // between calls are put together.
  void Receive(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& lineBytes,
               std::vector<std::uint8_t>& answers);

  // Whether the server agreed to the COM-port option, and what it confirmed.
  bool serverTakesComPort() const { return settingsSent_; }
  const ConfirmedSettings& confirmed() const { return confirmed_; }
  // Every setting confirmed with the value asked for.
  bool SettingsConfirmed() const;

  // The option's codes for the line's parity and stop bits.
  static std::uint8_t ParityOption(std::uint16_t parityCode);
  static std::uint8_t StopBitsOption(std::uint16_t stopBitsCode);

 private:
  enum class State { kData, kIac, kVerb, kSub, kSubIac };

  void Negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& answers);
  void SendSettings(std::vector<std::uint8_t>& answers);
  void Subnegotiation();

  LineParameters line_;
  State state_ = State::kData;
  std::uint8_t verb_ = 0;
  std::vector<std::uint8_t> sub_;
  bool weWill_[256] = {};  // options this side said it will do
  bool theyWill_[256] = {};  // options the server said it will do
  bool settingsSent_ = false;
  ConfirmedSettings confirmed_;
};

}  // namespace hostside
