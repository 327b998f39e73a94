/*
 * Turns a COM-port client's Telnet stream into plain line bytes and protocol answers. Greeting
 * opens the negotiation and records its own offers in weWill_ and theyWill_. Receive then runs a
 * byte-at-a-time state machine, kept in state_ across calls, and hands option verbs to Negotiate,
 * which answers only changes. The server's DO of the COM-port option makes SendSettings run once.
 * The server's confirmations arrive as subnegotiations gathered in sub_ and parsed into
 * confirmed_, which SettingsConfirmed compares with the requested line.
 */
#include "hostlib/telnet_com_port.h"

namespace hostside {
namespace {

using namespace telnet;

constexpr std::uint8_t kNoFlowControl = 1;

// Only these three options are accepted; Negotiate refuses every other with WONT or DONT.
bool SupportedOption(std::uint8_t option) {
  return option == kComPort || option == kBinary || option == kSuppressGoAhead;
}

// Doubles the Telnet escape so the server reads it as data: 0xFF goes out as FF FF, any other byte
// once.
void AppendEscaped(std::vector<std::uint8_t>& out, std::uint8_t byte) {
  out.push_back(byte);
  if (byte == kIac) out.push_back(kIac);
}

void AppendVerb(std::vector<std::uint8_t>& out, std::uint8_t verb, std::uint8_t option) {
  out.insert(out.end(), {kIac, verb, option});
}

// Frames one command as IAC SB 44 command data IAC SE with each data byte escaped, so a rate byte
// of 0xFF takes two bytes inside the frame.
void AppendComPortCommand(std::vector<std::uint8_t>& out, std::uint8_t command, std::span<const std::uint8_t> data) {
  out.insert(out.end(), {kIac, kSb, kComPort, command});
  for (const std::uint8_t byte : data) AppendEscaped(out, byte);
  out.insert(out.end(), {kIac, kSe});
}

}  // namespace

// Each offer is recorded as agreed before the server answers, so its DO or WILL in reply finds no
// change and Negotiate sends nothing back for it.
std::vector<std::uint8_t> TelnetComPort::Greeting() {
  std::vector<std::uint8_t> out;
  for (const std::uint8_t option : {kComPort, kBinary, kSuppressGoAhead}) {
    AppendVerb(out, kWill, option);
    weWill_[option] = true;
  }
  for (const std::uint8_t option : {kBinary, kSuppressGoAhead}) {
    AppendVerb(out, kDo, option);
    theyWill_[option] = true;
  }
  return out;
}

void TelnetComPort::Escape(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
  for (const std::uint8_t byte : bytes) AppendEscaped(out, byte);
}

void TelnetComPort::Receive(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& lineBytes,
                            std::vector<std::uint8_t>& answers) {
  for (const std::uint8_t byte : bytes) {
    // state_ outlives the call, so an IAC ending one buffer and its verb starting the next are
    // still read as one command.
    switch (state_) {
      case State::kData:
        if (byte == kIac) {
          state_ = State::kIac;
        } else {
          lineBytes.push_back(byte);
        }
        break;
      case State::kIac:
        if (byte == kIac) {
          lineBytes.push_back(kIac);
          state_ = State::kData;
        } else if (byte == kSb) {
          sub_.clear();
          state_ = State::kSub;
        } else if (byte >= kWill && byte <= kDont) {
          verb_ = byte;
          state_ = State::kVerb;
        } else {
          state_ = State::kData;  // a command without option (NOP, GA ...)
        }
        break;
      case State::kVerb:
        Negotiate(verb_, byte, answers);
        state_ = State::kData;
        break;
      case State::kSub:
        if (byte == kIac) {
          state_ = State::kSubIac;
        } else {
          sub_.push_back(byte);
        }
        break;
      case State::kSubIac:
        if (byte == kSe) {
          Subnegotiation();
          state_ = State::kData;
        } else {
          sub_.push_back(byte);  // a doubled escape inside the subnegotiation
          state_ = State::kSub;
        }
        break;
    }
  }
}

// Answers only a change of an option's state, so that two sides that agree
// never go on answering each other.
void TelnetComPort::Negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& answers) {
  const bool supported = SupportedOption(option);
  switch (verb) {
    case kDo:
      if (!supported) {
        AppendVerb(answers, kWont, option);
      } else if (!weWill_[option]) {
        weWill_[option] = true;
        AppendVerb(answers, kWill, option);
      }
      // Greeting already marked the COM-port option as offered, so the DO gets no WILL, yet it
      // still triggers the settings; settingsSent_ keeps a repeated DO from sending them twice.
      if (option == kComPort && !settingsSent_) SendSettings(answers);
      break;
    case kDont:
      if (weWill_[option]) {
        weWill_[option] = false;
        AppendVerb(answers, kWont, option);
      }
      break;
    case kWill:
      if (!supported) {
        AppendVerb(answers, kDont, option);
      } else if (!theyWill_[option]) {
        theyWill_[option] = true;
        AppendVerb(answers, kDo, option);
      }
      break;
    default:  // kWont
      if (theyWill_[option]) {
        theyWill_[option] = false;
        AppendVerb(answers, kDont, option);
      }
      break;
  }
}

void TelnetComPort::SendSettings(std::vector<std::uint8_t>& answers) {
  const std::uint32_t rate = line_.baudRate;
  // The rate goes out as four bytes, most significant first: 9600 is 00 00 25 80.
  const std::uint8_t rateBytes[] = {static_cast<std::uint8_t>(rate >> 24), static_cast<std::uint8_t>(rate >> 16),
                                    static_cast<std::uint8_t>(rate >> 8), static_cast<std::uint8_t>(rate)};
  AppendComPortCommand(answers, kSetBaudRate, rateBytes);
  const std::uint8_t dataBits = static_cast<std::uint8_t>(line_.dataBits);
  AppendComPortCommand(answers, kSetDataSize, {&dataBits, 1});
  const std::uint8_t parity = ParityOption(line_.parity);
  AppendComPortCommand(answers, kSetParity, {&parity, 1});
  const std::uint8_t stopBits = StopBitsOption(line_.stopBits);
  AppendComPortCommand(answers, kSetStopSize, {&stopBits, 1});
  AppendComPortCommand(answers, kSetControl, {&kNoFlowControl, 1});
  settingsSent_ = true;
}

void TelnetComPort::Subnegotiation() {
  if (sub_.size() < 3 || sub_[0] != kComPort) return;
  const std::uint8_t code = sub_[1];
  // The server's reply code is the command plus 100, e.g. 101 for the rate, whose four value bytes
  // need sub_ to hold six in all.
  if (code == kSetBaudRate + kServerReplyOffset && sub_.size() >= 6) {
    confirmed_.baudRate = static_cast<std::uint32_t>(sub_[2]) << 24 | static_cast<std::uint32_t>(sub_[3]) << 16 |
                          static_cast<std::uint32_t>(sub_[4]) << 8 | sub_[5];
  } else if (code == kSetDataSize + kServerReplyOffset) {
    confirmed_.dataBits = sub_[2];
  } else if (code == kSetParity + kServerReplyOffset) {
    confirmed_.parity = sub_[2];
  } else if (code == kSetStopSize + kServerReplyOffset) {
    confirmed_.stopBits = sub_[2];
  }
}

bool TelnetComPort::SettingsConfirmed() const {
  // An unconfirmed field compares unequal, so this stays false until all four replies have come;
  // parity and stop bits are compared in option codes.
  return confirmed_.baudRate == line_.baudRate && confirmed_.dataBits == line_.dataBits &&
         confirmed_.parity == ParityOption(line_.parity) && confirmed_.stopBits == StopBitsOption(line_.stopBits);
}

// The driver codes parity 0 none, 1 odd, 2 even, 3 mark, 4 space; the option one higher.
std::uint8_t TelnetComPort::ParityOption(std::uint16_t parityCode) {
  return static_cast<std::uint8_t>((parityCode & 0xFF) + 1);
}

// The driver codes stop bits 0 one, 1 one and a half, 2 two.
std::uint8_t TelnetComPort::StopBitsOption(std::uint16_t stopBitsCode) {
  constexpr std::uint8_t kOptions[] = {1, 3, 2};
  const std::uint16_t code = stopBitsCode & 0xFF;
  // Driver code 1, one and a half, maps to option 3; codes above 2 fall back to option 1, one stop
  // bit.
  return code < 3 ? kOptions[code] : 1;
}

}  // namespace hostside
