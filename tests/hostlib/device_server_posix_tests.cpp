// Lines behind a real serial device server: ser2net on loopback serves a
// pseudo-terminal the simulator answers on, and the driver reaches it
// through the host library's link, by both URL kinds; the server stopped
// and started again, one that never answers, one that is not there.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "hostlib/device_server.h"
#include "hostlib/driver_session.h"
#include "hostlib/port_names.h"
#include "sim/simulator.h"
#include "support/eventually.h"
#include "support/ser2net_server.h"

namespace {

using namespace hostside;
using namespace std::chrono_literals;

constexpr int kTimeoutMs = 100;
constexpr std::uint32_t kServerRate = 9600;  // the server's own setting until a client sets another
constexpr auto kGenerous = 30s;

// Waits, within generous bounds, for `done`.
bool Eventually(const std::function<bool()>& done) { return test_support::Eventually(done, kGenerous); }

class DeviceServerLine : public ::testing::Test {
 protected:
  void SetUp() override {
    // OpenPseudoTerminal fills device_ with the path of the device's side, which the server is
    // given below and a test opens directly, so it must run first.
    std::unique_ptr<sim::Line> line = sim::OpenPseudoTerminal(&device_);
    ASSERT_TRUE(line);
    // Only machine 4 answers; the tests read machine 5 to see an absent machine stay silent.
    for (int machine = 0; machine < sim::kMachines; ++machine) simulator_.SetPresent(machine, machine == 4);
    simulator_.SetRegister(4, 10, 1234);
    // The thread takes the line only after the machines and the register are set, so the simulator
    // serves that state from its first byte.
    thread_.emplace(simulator_, std::move(line));
    // The server starts at kServerRate, so a test can tell whether an RFC 2217 client changed the
    // device's rate.
    server_ = std::make_unique<Ser2netServer>(device_, kServerRate);
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
  }

  // The driver started on a link to `url`, once the link is ready. A server
  // still closing its port for the client before may turn the first
  // connection away; the link tries again.
  DeviceServerStatus StartDriver(const std::string& url, const LineParameters& line = kDefaultLine) {
    // Assigning replaces any earlier link; the loop test resets link_ itself, so the old link is
    // gone before the next URL's link starts.
    link_ = StartDeviceServerLink(ParseDeviceServerUrl(url), line);
    // WaitReady's result is not checked here: the link retries a first connection that was turned
    // away, so readiness is judged by polling the status until it is connected with no problem.
    link_->WaitReady(kConnectTimeout + kSettingsConfirmTimeout);
    EXPECT_TRUE(Eventually([&] { return link_->Status().connected && link_->Status().problem.empty(); }))
        << DeviceServerTrouble(link_->address(), link_->Status());
    const DeviceServerStatus status = link_->Status();
    // The driver sees only a local port name for the link's driver side, never the URL, and its
    // timeout gets the network allowance added.
    EXPECT_EQ(session_.Start(StartSettings{DriverPortName(link_->driverSide()),
                                           kTimeoutMs + kDefaultNetworkAllowanceMs, line}),
              kResultDone) << (session_.lastLog().empty() ? "" : session_.lastLog().back().text);
    return status;
  }

  // Members are destroyed in reverse order: the session first, then the link, the server, the
  // simulator thread and the simulator.
  std::string device_;
  sim::Simulator simulator_;
  std::optional<sim::SimulatorThread> thread_;
  std::unique_ptr<Ser2netServer> server_;
  std::unique_ptr<DeviceServerLink> link_;
  DriverSession session_{&KelMain};
};

TEST_F(DeviceServerLine, ReadsAndWritesGoThroughBothKindsOfUrl) {
  // Raw TCP first, then RFC 2217, each through its own link and driver session on the same server.
  for (const bool rfc2217 : {false, true}) {
    SCOPED_TRACE(rfc2217 ? "rfc2217" : "raw");
    const std::string url = rfc2217 ? server_->Rfc2217Url() : server_->RawUrl();
    const DeviceServerStatus status = StartDriver(url);
    EXPECT_TRUE(status.connected);
    EXPECT_EQ(status.problem, "");
    const BlockRead read = session_.ReadBlock(4, 10);
    ASSERT_EQ(read.outcome, Outcome::kDone);
    EXPECT_EQ(read.values[0], 1234);
    // A value holding the Telnet escape byte crosses both ways.
    const std::uint16_t values[] = {0xFFFF, 0x00FF, 0xFF00};
    ASSERT_EQ(session_.WriteRegisters(4, 20, {values, 1}).outcome, Outcome::kDone);
    EXPECT_EQ(simulator_.Register(4, 20), 0xFFFF);
    simulator_.SetRegister(4, 31, 0x00FF);
    simulator_.SetRegister(4, 32, 0xFF00);
    const BlockRead escaped = session_.ReadBlock(4, 30);
    ASSERT_EQ(escaped.outcome, Outcome::kDone);
    EXPECT_EQ(escaped.values[1], values[1]);
    EXPECT_EQ(escaped.values[2], values[2]);
    EXPECT_EQ(session_.ReadBlock(5, 0).outcome, Outcome::kNoAnswer) << "an absent machine stays silent";
    EXPECT_EQ(session_.End(), kResultDone);
    // The session is ended and the link dropped before the next kind, so each kind runs with a
    // single client on the server.
    link_.reset();
  }
}

TEST_F(DeviceServerLine, Rfc2217SetsTheServersPortToTheLinesSettings) {
  // A pseudo-terminal keeps 8 bits without parity; rate and stop bits it keeps.
  const LineParameters line{38400, 8, *StopBitsCode("2"), *ParityCode("none")};
  const DeviceServerStatus status = StartDriver(server_->Rfc2217Url(), line);
  EXPECT_TRUE(status.connected);
  EXPECT_EQ(status.problem, "") << "ser2net confirms every setting";
  // The read proves the path works before the device's side is inspected.
  ASSERT_EQ(session_.ReadBlock(4, 10).outcome, Outcome::kDone);

  // Opens the pseudo-terminal path directly to read what the server set on it. O_NONBLOCK keeps
  // open from waiting, and O_NOCTTY keeps the device from becoming the test's controlling
  // terminal.
  const int fd = open(device_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  termios port{};
  ASSERT_EQ(tcgetattr(fd, &port), 0);
  close(fd);
  EXPECT_EQ(cfgetospeed(&port), B38400) << "the server's port was at " << kServerRate;
  EXPECT_EQ(port.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_TRUE(port.c_cflag & CSTOPB) << "the server's port had one stop bit";
}

TEST_F(DeviceServerLine, AServerStoppedMidPollIsAwayUntilItIsBackThenMachinesAnswerAgain) {
  StartDriver(server_->Rfc2217Url());
  ASSERT_EQ(session_.ReadBlock(4, 10).outcome, Outcome::kDone);

  // Stopping the server drops the link's connection mid-poll, and the link must notice this on its
  // own.
  server_->Stop();
  ASSERT_TRUE(Eventually([&] { return !link_->Status().connected; }));
  const DeviceServerStatus away = link_->Status();
  EXPECT_NE(DeviceServerTrouble(link_->address(), away).find("is away"), std::string::npos)
      << DeviceServerTrouble(link_->address(), away);
  // While the server is away the driver's request goes nowhere, so the read ends in no answer and
  // the link counts the request as dropped.
  EXPECT_EQ(session_.ReadBlock(4, 10).outcome, Outcome::kNoAnswer);
  EXPECT_GT(link_->Status().droppedWhileAway, 0u) << "the driver's requests went nowhere";

  std::string error;
  // The server starts again and the link reconnects by itself; the connection count of at least
  // two shows this.
  ASSERT_TRUE(server_->Start(&error)) << error;
  ASSERT_TRUE(Eventually([&] {
    const DeviceServerStatus status = link_->Status();
    return status.connected && status.problem.empty();
  })) << DeviceServerTrouble(link_->address(), link_->Status());
  EXPECT_GE(link_->Status().connections, 2);
  // Until a reply comes through the new connection, a failed exchange is put down to the return;
  // the message is checked in two parts around the away reason.
  const std::string back = FailedExchangeTrouble(link_->address(), link_->Status());
  EXPECT_NE(back.find("is back after being away ("), std::string::npos) << back;
  EXPECT_NE(back.find(") and no reply has come through it yet"), std::string::npos)
      << "until a reply comes through it, a failure is the return's: " << back;
  // Machine 4 is enabled again before the read, which must then answer with the value set in
  // SetUp.
  ASSERT_TRUE(session_.Enable(4));
  const BlockRead again = session_.ReadBlock(4, 10);
  ASSERT_EQ(again.outcome, Outcome::kDone);
  EXPECT_EQ(again.values[0], 1234);
  EXPECT_EQ(FailedExchangeTrouble(link_->address(), link_->Status()), "") << "a reply came through it";
}

// A listening socket nobody serves: the kernel completes the connection and
// nothing ever comes back.
class SilentServer {
 public:
  // sin_port stays 0 in the zeroed address, so bind takes a free loopback port, and getsockname
  // reads back which one.
  SilentServer() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Nothing ever accepts: the kernel completes connections into the backlog of 4, so clients
    // connect but no byte ever returns.
    listen(fd_, 4);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() { close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

TEST(DeviceServerAway, AServerThatNeverAnswersLeavesMachinesSilentWithoutHanging) {
  SilentServer silent;
  for (const char* scheme : {"tcp", "rfc2217"}) {
    SCOPED_TRACE(scheme);
    const std::string url = std::string(scheme) + "://127.0.0.1:" + std::to_string(silent.port());
    std::unique_ptr<DeviceServerLink> link = StartDeviceServerLink(ParseDeviceServerUrl(url), kDefaultLine);
    // The wait runs two seconds past the link's own connect and confirm timeouts, so the status it
    // returns includes the link's verdict on the COM-port option.
    const DeviceServerStatus status = link->WaitReady(kConnectTimeout + kSettingsConfirmTimeout + 2s);
    EXPECT_TRUE(status.connected);
    if (std::string(scheme) == "rfc2217") {
      EXPECT_NE(status.problem.find("COM-port option"), std::string::npos) << status.problem;
    } else {
      EXPECT_EQ(status.problem, "") << "a raw server cannot be told from a silent line";
    }
    DriverSession session(&KelMain);
    // The driver still starts on a silent link. The read then ends in no answer within kTimeoutMs
    // instead of hanging, and bytesToServer shows that its request went out.
    ASSERT_EQ(session.Start(StartSettings{DriverPortName(link->driverSide()), kTimeoutMs, kDefaultLine}), kResultDone);
    EXPECT_EQ(session.ReadBlock(4, 10).outcome, Outcome::kNoAnswer);
    EXPECT_GT(link->Status().bytesToServer, 0u);
  }
}

TEST(DeviceServerAway, AServerNotThereIsSaidAndTriedAgain) {
  // FreeLoopbackPort gives a port with no listener, so connecting is refused and no connection is
  // ever counted.
  const std::string url = "tcp://127.0.0.1:" + std::to_string(FreeLoopbackPort());
  std::unique_ptr<DeviceServerLink> link = StartDeviceServerLink(ParseDeviceServerUrl(url), kDefaultLine);
  const DeviceServerStatus status = link->WaitReady(kConnectTimeout + kSettingsConfirmTimeout);
  EXPECT_FALSE(status.connected);
  EXPECT_EQ(DeviceServerTrouble(link->address(), status), "device server " + url + " is away: Connection refused");
  DriverSession session(&KelMain);
  ASSERT_EQ(session.Start(StartSettings{DriverPortName(link->driverSide()), kTimeoutMs, kDefaultLine}), kResultDone);
  EXPECT_EQ(session.ReadBlock(4, 10).outcome, Outcome::kNoAnswer);
  EXPECT_EQ(link->Status().connections, 0);
}

}  // namespace
