// torva monitor listening through a tap to a host (a driver session) that
// drives the simulator: what it counts is what the host saw, faults
// included, and it never writes to the port it listens to.
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "host/torva.h"
#include "hostlib/driver_session.h"
#include "monitor/tapped_line.h"
#include "support/ser2net_server.h"
#include "sim/simulator.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "tool/script_output.h"
#include "tool/tool_process.h"

namespace {

constexpr int kTimeoutMs = 100;
// Far beyond the time a process takes to start; only a failing test waits so long.
constexpr int kListenerStartLimitMs = 20000;

using hostside::Outcome;

class MonitoredLine : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int machine = 0; machine < sim::kMachines; ++machine) simulator_.SetPresent(machine, machine >= 1 && machine <= 4);
    simulator_.SetPacing(hostside::kDefaultLine.baudRate);
    tap_ = std::make_unique<TappedLine>(simulator_);
  }

  // torva monitor on the tap, in the background, until it has seen `exchanges`.
  std::future<ToolResult> StartMonitor(int exchanges, std::vector<std::string> more = {}) {
    std::vector<std::string> arguments{"monitor", "--port", tap_->tapPort(), "--timeout", std::to_string(kTimeoutMs),
                                       "--count", std::to_string(exchanges)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return std::async(std::launch::async, [arguments] { return RunTool(arguments); });
  }

  void StartHost() {
    ASSERT_TRUE(tap_->AwaitListener(kListenerStartLimitMs)) << "the monitor never set its port up";
    ASSERT_EQ(host_.Start(hostside::StartSettings{tap_->hostPort(), kTimeoutMs, hostside::kDefaultLine}), kResultDone);
  }

  // What the host saw of reading block 0 of `machine`.
  Outcome Read(int machine) { return host_.ReadBlock(machine, 0).outcome; }

  int RequestsReceivedBy(int machine) const {
    int count = 0;
    for (const std::vector<std::uint8_t>& frame : simulator_.ReceivedFrames()) count += sim::GetWord(frame, sim::kMachineAt) == machine;
    return count;
  }

  sim::Simulator simulator_;
  std::unique_ptr<TappedLine> tap_;
  hostside::DriverSession host_{&KelMain};
};

std::vector<JsonRecord> RecordsOf(const std::vector<JsonRecord>& records, const std::string& kind) {
  std::vector<JsonRecord> chosen;
  for (const JsonRecord& record : records) {
    if (record.at("record") == JsonText(kind)) chosen.push_back(record);
  }
  return chosen;
}

TEST_F(MonitoredLine, CountsWhatTheHostSawWithItsRetriesAndFaults) {
  sim::MachineFaults badChecksum;
  badChecksum.badChecksumReplies = 1;
  simulator_.SetFaults(2, badChecksum);
  sim::MachineFaults wrongCodes;
  wrongCodes.wrongCodeReplies = 1;
  simulator_.SetFaults(3, wrongCodes);
  sim::MachineFaults silent;
  silent.silent = true;
  simulator_.SetFaults(4, silent);
  // Machine 01 four times, 02 and 03 each answered on the driver's retry,
  // 04 silent through the driver's three attempts.
  constexpr int kExchanges = 4 + 2 + 2 + 3;
  std::future<ToolResult> monitor = StartMonitor(kExchanges, {"--json", "--trace=decoded"});
  StartHost();
  const std::vector<std::pair<int, Outcome>> reads = {{1, Outcome::kDone}, {2, Outcome::kDone}, {1, Outcome::kDone},
                                                      {3, Outcome::kDone}, {1, Outcome::kDone}, {4, Outcome::kNoAnswer},
                                                      {1, Outcome::kDone}};
  for (const auto& [machine, outcome] : reads) EXPECT_EQ(Read(machine), outcome) << "machine " << machine;
  const ToolResult result = monitor.get();
  ASSERT_EQ(result.exitCode, 0) << result.err;

  const std::vector<JsonRecord> records = ParseJsonLines(result.out);
  EXPECT_EQ(RecordsOf(records, "exchange").size(), static_cast<std::size_t>(kExchanges));
  const std::vector<JsonRecord> machines = RecordsOf(records, "machine");
  ASSERT_EQ(machines.size(), 4u) << result.out;
  struct Expected {
    int machine, requests, replies, noAnswer, badChecksum, wrongCodes;
  };
  const Expected expected[] = {{1, 4, 4, 0, 0, 0}, {2, 2, 2, 0, 1, 0}, {3, 2, 2, 0, 0, 1}, {4, 3, 0, 3, 0, 0}};
  for (std::size_t i = 0; i < machines.size(); ++i) {
    const JsonRecord& machine = machines[i];
    const Expected& want = expected[i];
    EXPECT_EQ(machine.at("machine"), JsonNumber(std::to_string(want.machine)));
    EXPECT_EQ(machine.at("requests"), JsonNumber(std::to_string(want.requests))) << "machine " << want.machine;
    EXPECT_EQ(want.requests, RequestsReceivedBy(want.machine)) << "machine " << want.machine;
    EXPECT_EQ(machine.at("replies"), JsonNumber(std::to_string(want.replies))) << "machine " << want.machine;
    EXPECT_EQ(machine.at("no_answer"), JsonNumber(std::to_string(want.noAnswer))) << "machine " << want.machine;
    EXPECT_EQ(machine.at("bad_checksum"), JsonNumber(std::to_string(want.badChecksum))) << "machine " << want.machine;
    EXPECT_EQ(machine.at("wrong_codes"), JsonNumber(std::to_string(want.wrongCodes))) << "machine " << want.machine;
    EXPECT_EQ(machine.at("line"), JsonText(tap_->tapPort()));
    EXPECT_EQ(machine.at("min_ms") == JsonNull(), want.replies == 0) << "machine " << want.machine;
  }
  const JsonRecord summary = RecordsOf(records, "summary").at(0);
  EXPECT_EQ(summary.at("exchanges"), JsonNumber(std::to_string(kExchanges)));
  EXPECT_EQ(summary.at("without_request"), JsonNumber("0"));
  EXPECT_EQ(summary.at("noise_bytes"), JsonNumber("0"));
  // The decoded trace, as the other commands write it, TX being the host's.
  for (const char* line : {"TX = request machine 01 codes PD DR block 1 checksum right",
                           "RX = reply machine 02 codes PD DR block 1 status 0x0000 checksum wrong",
                           "RX = reply machine 03 codes XX YY", "after no reply in time: retry 2"}) {
    EXPECT_NE(result.err.find(line), std::string::npos) << line << " in\n" << result.err;
  }
}

// The tap served by ser2net, a real device server: the monitor listens by
// URL. Each kind on a fresh tap, whose terminal ser2net sets up once the
// monitor's connection comes.
TEST_F(MonitoredLine, ListensThroughADeviceServer) {
  for (const bool rfc2217 : {false, true}) {
    tap_ = std::make_unique<TappedLine>(simulator_);
    Ser2netServer server(tap_->tapPort(), hostside::kDefaultLine.baudRate);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    const std::string url = rfc2217 ? server.Rfc2217Url() : server.RawUrl();
    SCOPED_TRACE(url);
    std::vector<std::string> arguments{"monitor", "--port", url, "--timeout", std::to_string(kTimeoutMs),
                                       "--count", "3", "--json"};
    std::future<ToolResult> monitor = std::async(std::launch::async, [arguments] { return RunTool(arguments); });
    StartHost();
    EXPECT_EQ(Read(1), Outcome::kDone);
    EXPECT_EQ(Read(2), Outcome::kDone);
    EXPECT_EQ(Read(1), Outcome::kDone);
    const ToolResult result = monitor.get();
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<JsonRecord> records = ParseJsonLines(result.out);
    EXPECT_EQ(RecordsOf(records, "exchange").size(), 3u) << result.out;
    const std::vector<JsonRecord> machines = RecordsOf(records, "machine");
    ASSERT_EQ(machines.size(), 2u) << result.out;
    EXPECT_EQ(machines[0].at("requests"), JsonNumber("2"));
    EXPECT_EQ(machines[0].at("replies"), JsonNumber("2"));
    EXPECT_EQ(machines[0].at("line"), JsonText(url));
    EXPECT_TRUE(tap_->WrittenByListener().empty()) << "the device server sent something onto the line";
    EXPECT_EQ(host_.End(), kResultDone);
  }
}

TEST_F(MonitoredLine, WritesNothingAndLeavesTheHangUpFlagAsItWas) {
  // A fresh terminal hangs up on close; one that does not must stay so.
  termios attributes{};
  const int tap = open(tap_->tapPort().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(tap, 0);
  tcgetattr(tap, &attributes);
  attributes.c_cflag &= ~HUPCL;
  tcsetattr(tap, TCSANOW, &attributes);
  close(tap);

  std::future<ToolResult> monitor = StartMonitor(3);
  StartHost();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Read(1), Outcome::kDone);
  const ToolResult result = monitor.get();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("3 exchanges"), std::string::npos) << result.out;
  EXPECT_TRUE(tap_->WrittenByListener().empty());
  EXPECT_EQ(tap_->tapControlFlags() & HUPCL, 0u);
}

TEST_F(MonitoredLine, OnATerminalTheCountsAreATableThatFitsIt) {
  ToolRun run;
  run.outputOnTerminal = true;
  run.terminalRows = 24;
  run.terminalColumns = 80;
  std::vector<std::string> arguments{"monitor", "--port", tap_->tapPort(), "--timeout", std::to_string(kTimeoutMs),
                                     "--count", "3"};
  std::future<ToolResult> monitor = std::async(std::launch::async, [&] { return RunTool(arguments, run); });
  StartHost();
  for (int machine : {1, 2, 9}) Read(machine);
  const ToolResult result = monitor.get();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("\x1b["), std::string::npos) << "drawn in place";
  EXPECT_NE(result.out.find("machine  requests  replies  no_answer  min_ms"), std::string::npos) << result.out;
  // Each line as drawn, from the erasing sequence on to its end, fits 79 columns.
  for (std::size_t at = result.out.find("\x1b[2K"); at != std::string::npos; at = result.out.find("\x1b[2K", at + 1)) {
    const std::size_t end = result.out.find_first_of("\r\n", at);
    EXPECT_LE(end - at - 4, 79u) << result.out.substr(at, end - at);
  }
}

TEST(MonitorInterrupt, CtrlCAndSigtermEndItWithTheSummary) {
  std::string port;
  const std::unique_ptr<sim::Line> line = sim::OpenPseudoTerminal(&port);
  ASSERT_TRUE(line);
  for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    ToolRun run;
    run.signals = {{"listening on", signal}};
    const ToolResult result = RunTool({"monitor", "--port", port}, run);
    EXPECT_EQ(result.exitCode, status);
    EXPECT_NE(result.out.find("--- 0 exchanges in"), std::string::npos) << result.out;
  }
}

TEST(MonitorPort, AMissingPortCannotBeListenedTo) {
  const ToolResult result = RunTool({"monitor", "--port", MissingPort()});
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_NE(result.err.find("cannot open port"), std::string::npos) << result.err;
}

// torva-sim as users start it, its standard output in a file, ended with
// SIGTERM when the test is done with it.
class SimulatorProcess {
 public:
  explicit SimulatorProcess(const std::vector<std::string>& options) {
    char pattern[] = "/tmp/torva-sim-out-XXXXXX";
    close(mkstemp(pattern));
    outPath_ = pattern;
    test_support::ChildCommand command{ToolPath(), {"sim"}};
    command.arguments.insert(command.arguments.end(), options.begin(), options.end());
    command.outPath = outPath_;
    pid_ = test_support::StartChild(command);
  }
  ~SimulatorProcess() {
    test_support::EndChild(pid_, SIGTERM);
    unlink(outPath_.c_str());
  }
  // The first word after `prefix` on the line of standard output that starts with it; "" when none came.
  std::string WordAfter(const std::string& prefix) const {
    std::string word;
    test_support::Eventually(
        [&] {
          std::ifstream file(outPath_);
          for (std::string line; std::getline(file, line);) {
            if (line.rfind(prefix, 0) == 0) {
              word = line.substr(prefix.size(), line.find(' ', prefix.size()) - prefix.size());
              return true;
            }
          }
          return false;
        },
        std::chrono::milliseconds(kListenerStartLimitMs));
    return word;
  }

 private:
  std::string outPath_;
  pid_t pid_ = -1;
};

// A user with the package alone taps the simulator's line: torva-sim --tap
// copies both directions onto a pseudo-terminal, and the monitor on it
// counts what the host saw, whenever it started listening.
TEST(SimulatorTap, TheMonitorOnTheTapCountsWhatTheHostSaw) {
  const SimulatorProcess simulator({"--tap", "--control", "none", "--machines", "1-4"});
  const std::string line = simulator.WordAfter("torva-sim: serving on ");
  const std::string tap = simulator.WordAfter("torva-sim: tap on ");
  ASSERT_FALSE(line.empty());
  ASSERT_FALSE(tap.empty());
  hostside::DriverSession host(&KelMain);
  ASSERT_EQ(host.Start(hostside::StartSettings{line, kTimeoutMs, hostside::kDefaultLine}), kResultDone);
  // More than the tap holds while nobody listens: the line never waits for it.
  for (int read = 0; read < 400; ++read) ASSERT_EQ(host.ReadBlock(1, 0).outcome, Outcome::kDone) << read;
  constexpr int kExchanges = 12;
  std::future<ToolResult> monitor = std::async(std::launch::async, [&tap] {
    return RunTool({"monitor", "--port", tap, "--timeout", std::to_string(kTimeoutMs), "--count",
                    std::to_string(kExchanges), "--json"});
  });
  // Until the monitor has its exchanges: machine 01 answers, 05 is not on the line (three attempts).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kListenerStartLimitMs);
  while (monitor.wait_for(std::chrono::seconds(0)) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
    EXPECT_EQ(host.ReadBlock(1, 0).outcome, Outcome::kDone);
    EXPECT_EQ(host.ReadBlock(5, 0).outcome, Outcome::kNoAnswer);
    host.Enable(5);  // the driver disables a silent machine
  }
  const ToolResult result = monitor.get();
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::vector<JsonRecord> exchanges = RecordsOf(ParseJsonLines(result.out), "exchange");
  ASSERT_EQ(exchanges.size(), static_cast<std::size_t>(kExchanges)) << result.out;
  for (const JsonRecord& exchange : exchanges) {
    const bool answering = exchange.at("machine") == JsonNumber("1");
    EXPECT_TRUE(answering || exchange.at("machine") == JsonNumber("5")) << exchange.at("machine").text;
    EXPECT_EQ(exchange.at("result"), JsonText(answering ? "ok" : "no-answer"));
  }
}

}  // namespace
