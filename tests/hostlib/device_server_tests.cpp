// A device server's URL, and the Telnet COM-port side of an rfc2217:// link
// on byte sequences as a server sends them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "hostlib/device_server.h"
#include "hostlib/port_names.h"
#include "hostlib/telnet_com_port.h"

namespace {

using namespace hostside;
using namespace hostside::telnet;
using Bytes = std::vector<std::uint8_t>;
using namespace std::string_view_literals;

TEST(DeviceServerUrl, NamesAServerByKindHostAndPort) {
  struct Case {
    const char* url;
    DeviceServerKind kind;
    const char* host;
    std::uint16_t port;
    const char* shown;
  };
  const Case cases[] = {
      {"rfc2217://10.0.0.7:4001", DeviceServerKind::kRfc2217, "10.0.0.7", 4001, "rfc2217://10.0.0.7:4001"},
      {"RFC2217://line-3.plant.example:2001/", DeviceServerKind::kRfc2217, "line-3.plant.example", 2001,
       "rfc2217://line-3.plant.example:2001"},
      {"telnet://127.0.0.1:23", DeviceServerKind::kRfc2217, "127.0.0.1", 23, "rfc2217://127.0.0.1:23"},
      {"tcp://127.0.0.1:65535", DeviceServerKind::kRawTcp, "127.0.0.1", 65535, "tcp://127.0.0.1:65535"},
      {"tcp://[fe80::1]:950", DeviceServerKind::kRawTcp, "fe80::1", 950, "tcp://[fe80::1]:950"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_TRUE(IsDeviceServerUrl(c.url));
    const DeviceServerAddress address = ParseDeviceServerUrl(c.url);
    EXPECT_EQ(address.kind, c.kind);
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
    EXPECT_EQ(address.Url(), c.shown);
  }
  // Local port names, POSIX or Windows style, are not taken for URLs.
  for (const char* port : {"/dev/ttyTORVA0", "COM9", "ttyTORVA0"}) EXPECT_FALSE(IsDeviceServerUrl(port)) << port;
}

TEST(DeviceServerUrl, RefusesWhatNamesNoServerSayingWhat) {
  struct Case {
    std::string_view url;
    const char* said;
  };
  // Each refusal throws LineError with kBadUrl, a message naming the fault and the expected form.
  // Ports 0 and 70000 are refused where 65535 above was accepted.
  const Case cases[] = {
      {"http://10.0.0.7:80", "scheme \"http\""},
      {"rfc2217://10.0.0.7", "names no port"},
      {"tcp://:4001", "names no host"},
      {"tcp://10.0.0.7:0", "TCP port number"},
      {"tcp://10.0.0.7:70000", "TCP port number"},
      {"tcp://10.0.0.7:40x1", "TCP port number"},
      {"tcp://10.0.0.7:", "TCP port number"},
      {"tcp://10.0.0.7:4001/line", "more than a host and a port"},
      {"tcp://user@10.0.0.7:4001", "more than a host and a port"},
      {"tcp://[fe80::1:4001", "never closes it"},
      {"tcp://[fe80::1]4001", "names no port"},
      {"tcp://[plant]:4001", "where an IPv6 address goes"},
      {"tcp://[fe\0\n::1]:950"sv, "\"tcp://[fe\\x00\\x0A::1]:950\" has \"fe\\x00\\x0A::1\" in brackets"},
      {"tcp://fe80::1:4001", "no host name or address"},
      {"://10.0.0.7:4001", "scheme \"\""},
  };
  for (const Case& c : cases) {
    // The string is built from the string_view, so the case with an embedded NUL keeps its full
    // length where a char pointer would end at the NUL. The message escapes the NUL and the
    // newline as \x00 and \x0A.
    SCOPED_TRACE(std::string(c.url));
    try {
      ParseDeviceServerUrl(c.url);
      ADD_FAILURE() << "accepted";
    } catch (const LineError& error) {
      EXPECT_EQ(error.problem(), LineProblem::kBadUrl);
      EXPECT_NE(std::string(error.what()).find(c.said), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find("rfc2217://HOST:PORT"), std::string::npos) << error.what();
    }
  }
}

TEST(DeviceServerUrl, TroubleSaysTheServerNotAMachine) {
  const DeviceServerAddress address = ParseDeviceServerUrl("tcp://10.0.0.7:4001");
  // Connected with no problem gives an empty string, not connected reads as away, and connected
  // with a problem reads as answering but failing.
  EXPECT_EQ(DeviceServerTrouble(address, {.connected = true}), "");
  EXPECT_EQ(DeviceServerTrouble(address, {.connected = false, .problem = "Connection refused"}),
            "device server tcp://10.0.0.7:4001 is away: Connection refused");
  EXPECT_EQ(DeviceServerTrouble(address, {.connected = true, .problem = "did not confirm the line's settings"}),
            "device server tcp://10.0.0.7:4001 answers but did not confirm the line's settings");
}

// After the server came back, an exchange that fails before any reply came
// through it is the return's doing; once a reply came, the machines' again.
TEST(DeviceServerUrl, AFailedExchangeRightAfterTheServersReturnIsTheReturns) {
  const DeviceServerAddress address = ParseDeviceServerUrl("tcp://10.0.0.7:4001");
  // The away reason loses its final period inside the parentheses. While disconnected, only the
  // current problem is said and the earlier away reason is left out.
  const std::pair<DeviceServerStatus, std::string> cases[] = {
      {{.connected = true}, ""},
      {{.connected = true, .awayBefore = "The connection was lost."},
       "device server tcp://10.0.0.7:4001 is back after being away (The connection was lost) and no reply has come "
       "through it yet, so the failure may be its return's rather than the machine's: the next exchanges tell"},
      {{.connected = false, .problem = "Connection refused.", .awayBefore = "the device server closed the connection"},
       "device server tcp://10.0.0.7:4001 is away: Connection refused, so no machine behind it can answer: check the "
       "server's power and network (the link connects again by itself)"},
  };
  for (const auto& [status, trouble] : cases) EXPECT_EQ(FailedExchangeTrouble(address, status), trouble);
}

TEST(TelnetComPort, LineBytesCrossWithTheEscapeDoubledBothWays) {
  // Three escape bytes among six, so escaping gives nine bytes, each kIac doubled.
  const Bytes line{0x01, kIac, 0x00, kIac, kIac, 0x7E};
  Bytes escaped;
  TelnetComPort::Escape(line, escaped);
  EXPECT_EQ(escaped, (Bytes{0x01, kIac, kIac, 0x00, kIac, kIac, kIac, kIac, 0x7E}));

  TelnetComPort telnet(kDefaultLine);
  Bytes received;
  Bytes answers;
  // Split anywhere, even between the two escape bytes.
  for (std::size_t cut = 0; cut <= escaped.size(); ++cut) {
    received.clear();
    // Each split from 0 to 9 bytes is fed in two calls. The receiver must hold a half-read escape
    // between calls, as at a cut between a doubled pair.
    telnet.Receive({escaped.data(), cut}, received, answers);
    telnet.Receive({escaped.data() + cut, escaped.size() - cut}, received, answers);
    EXPECT_EQ(received, line) << "cut at " << cut;
  }
  // answers is never cleared in the loop, so this check covers all ten splits.
  EXPECT_TRUE(answers.empty());
}

TEST(TelnetComPort, SetsTheServersPortOnceItTakesTheOptionAndReadsItsConfirmations) {
  const LineParameters line{38400, 8, *StopBitsCode("2"), *ParityCode("even")};
  TelnetComPort telnet(line);
  // The client offers the COM-port option, binary and suppress-go-ahead, and asks the server for
  // binary and suppress-go-ahead.
  const Bytes greeting = telnet.Greeting();
  EXPECT_EQ(greeting, (Bytes{kIac, kWill, kComPort, kIac, kWill, kBinary, kIac, kWill, kSuppressGoAhead, kIac, kDo,
                             kBinary, kIac, kDo, kSuppressGoAhead}));
  Bytes received;
  Bytes answers;
  // The server agrees to what was asked and offers echo, which is refused.
  telnet.Receive(Bytes{kIac, kDo, kBinary, kIac, kWill, kBinary, kIac, kWill, 1}, received, answers);
  // Binary agreed both ways draws no answer; only the offered echo (option 1) is declined, with
  // DONT.
  EXPECT_EQ(answers, (Bytes{kIac, kDont, 1}));
  // No settings are sent until the server says DO for the option.
  EXPECT_FALSE(telnet.serverTakesComPort());

  answers.clear();
  telnet.Receive(Bytes{kIac, kDo, kComPort}, received, answers);
  // 38400 is sent as 0x00009600 in four bytes, high first. Host parity code 2 for even goes out as
  // 3, and two stop bits as 2, in the Telnet option's numbering.
  const Bytes settings{kIac, kSb, kComPort, kSetBaudRate, 0, 0, 0x96, 0x00, kIac, kSe,  // 38400
                       kIac, kSb, kComPort, kSetDataSize, 8, kIac, kSe,
                       kIac, kSb, kComPort, kSetParity, 3, kIac, kSe,   // even
                       kIac, kSb, kComPort, kSetStopSize, 2, kIac, kSe,  // two
                       kIac, kSb, kComPort, kSetControl, 1, kIac, kSe};  // no flow control
  EXPECT_EQ(answers, settings);
  EXPECT_FALSE(telnet.SettingsConfirmed());

  answers.clear();
  // Confirmations use the set codes plus 100 (101 to 104). The trailing 0x42 is line data and ends
  // up in received.
  telnet.Receive(Bytes{kIac, kSb, kComPort, 101, 0, 0, 0x96, 0x00, kIac, kSe, kIac, kSb, kComPort, 102, 8, kIac, kSe,
                       kIac, kSb, kComPort, 103, 3, kIac, kSe, 0x42},
                 received, answers);
  EXPECT_FALSE(telnet.SettingsConfirmed()) << "the stop bits are not confirmed yet";
  telnet.Receive(Bytes{kIac, kSb, kComPort, 104, 2, kIac, kSe}, received, answers);
  EXPECT_TRUE(telnet.SettingsConfirmed());
  EXPECT_EQ(received, Bytes{0x42});
  EXPECT_TRUE(answers.empty()) << "agreed options are not answered again";
}

TEST(TelnetComPort, ASettingTheServerChangedIsNotConfirmed) {
  TelnetComPort telnet(LineParameters{115200, 8, 0, 0});
  Bytes received;
  Bytes answers;
  telnet.Receive(Bytes{kIac, kDo, kComPort}, received, answers);
  // The server keeps 9600: 0x00002580.
  telnet.Receive(Bytes{kIac, kSb, kComPort, 101, 0, 0, 0x25, 0x80, kIac, kSe, kIac, kSb, kComPort, 102, 8, kIac, kSe,
                       kIac, kSb, kComPort, 103, 1, kIac, kSe, kIac, kSb, kComPort, 104, 1, kIac, kSe},
                 received, answers);
  // confirmed() keeps what the server reported: 9600 against the 115200 asked. Data size 8, parity
  // none (1) and one stop bit (1) match, so the rate alone withholds the confirmation.
  EXPECT_EQ(telnet.confirmed().baudRate, 9600u);
  EXPECT_FALSE(telnet.SettingsConfirmed());
}

TEST(TelnetComPort, RefusesOptionsItDoesNotSpeakAndLetsGoOfOnesTheServerDrops) {
  TelnetComPort telnet(kDefaultLine);
  telnet.Greeting();
  Bytes received;
  Bytes answers;
  // DO of option 24, which is not spoken, is refused with WONT. The server's WONT binary is
  // answered DONT and its DONT suppress-go-ahead WONT, letting both go. IAC 241 carries no option
  // byte.
  telnet.Receive(Bytes{kIac, kDo, 24, kIac, kWont, kBinary, kIac, kDont, kSuppressGoAhead, kIac, 241}, received,
                 answers);
  EXPECT_EQ(answers, (Bytes{kIac, kWont, 24, kIac, kDont, kBinary, kIac, kWont, kSuppressGoAhead}));
  EXPECT_TRUE(received.empty()) << "a command without option (NOP) is no line byte";
}

}  // namespace
