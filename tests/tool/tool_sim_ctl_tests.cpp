// Steering a running simulator from the tool: torva sim-ctl against a line
// the test serves with a control socket, read by the tool's driver sessions;
// and torva sim taking its commands on standard input.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "sim/control_channel.h"
#include "sim/simulator.h"
#include "tool/script_output.h"
#include "tool/tool_process.h"

namespace {

class SteeredLine : public ::testing::Test {
 protected:
  // Only machine 3 answers on the line; the socket name carries this process id, and a leftover
  // file of that name is removed before the channel is opened on it.
  void SetUp() override {
    std::unique_ptr<sim::Line> line = sim::OpenPseudoTerminal(&port_);
    ASSERT_TRUE(line);
    for (int machine = 0; machine < sim::kMachines; ++machine) simulator_.SetPresent(machine, machine == 3);
    socketPath_ = (std::filesystem::temp_directory_path() / ("torva-sim-ctl-" + std::to_string(getpid()) + ".sock")).string();
    std::filesystem::remove(socketPath_);
    std::string error;
    // On failure `error` holds the reason, shown by the assertion below.
    control_ = sim::OpenControlChannels(simulator_, {false, socketPath_}, &error);
    ASSERT_TRUE(control_) << error;
    control_->Start();
    thread_ = std::make_unique<sim::SimulatorThread>(simulator_, std::move(line));
  }

  // For example, {"set", "3", "105", "7"} runs as torva sim-ctl --socket <socketPath_> set 3 105
  // 7.
  ToolResult Steer(std::vector<std::string> words) {
    words.insert(words.begin(), {"sim-ctl", "--socket", socketPath_});
    return RunTool(words);
  }

  // Register 0105 of machine 03 as the driver reads it, or "" when the read failed.
  std::string ReadRegister() {
    const ToolResult read = RunTool({"read", "030105", "--csv", "--port", port_, "--timeout", "100"});
    // The first CSV row's value column; any failing exit status gives "".
    return read.exitCode == 0 ? ParseCsv(read.out).at(0).at("value") : "";
  }

  sim::Simulator simulator_;
  std::string port_;
  std::string socketPath_;
  std::unique_ptr<sim::ControlChannels> control_;
  std::unique_ptr<sim::SimulatorThread> thread_;
};

// Each read is a separate tool process, so the 7 shows that a value set through the socket stays
// in the simulator between runs.
TEST_F(SteeredLine, ValuesSetBetweenTwoRunsAreReadByTheSecond) {
  EXPECT_EQ(ReadRegister(), "0");
  const ToolResult set = Steer({"set", "3", "105", "7"});
  EXPECT_EQ(set.exitCode, 0) << set.err;
  EXPECT_EQ(set.out, "ok\n");
  EXPECT_EQ(set.err, "");
  EXPECT_EQ(ReadRegister(), "7");
}

TEST_F(SteeredLine, ASilencedMachineFailsTheReadUntilRevived) {
  ASSERT_EQ(Steer({"silence", "3"}).exitCode, 0);
  EXPECT_EQ(ReadRegister(), "") << "the read of a silenced machine succeeded";
  ASSERT_EQ(Steer({"revive", "3"}).exitCode, 0);
  EXPECT_EQ(ReadRegister(), "0");
}

TEST_F(SteeredLine, AFaultSetThroughTheSocketReachesTheDriver) {
  // The read afterwards must fail with exit status 1 and report bad-reply in its JSON line.
  ASSERT_EQ(Steer({"fault", "3", "bad-checksum", "3"}).exitCode, 0);
  const ToolResult read = RunTool({"read", "030000", "--json", "--port", port_, "--timeout", "100"});
  EXPECT_EQ(read.exitCode, 1);
  EXPECT_EQ(ParseJsonLines(read.out).at(0).at("result"), JsonText("bad-reply"));
}

TEST_F(SteeredLine, ExitStatusSaysWhetherTheCommandWasTaken) {
  struct Case {
    std::vector<std::string> words;
    int exitCode;
    std::string out;
    std::string err;
  };
  // All cases share one simulator: a taken command exits 0 and a refused one exits 1, plain
  // refusals going to stderr and JSON ones to stdout.
  const Case cases[] = {
      {{"status", "3", "0x10"}, 0, "ok\n", ""},
      {{"show", "3", "105"}, 0, "ok machine 03 registers: 0105=0\n", ""},
      {{"--json", "show", "3", "105"}, 0, "{\"ok\":true,\"machine\":3,\"registers\":{\"105\":0}}\n", ""},
      {{"set", "3", "120"}, 1, "", "torva: the simulator refused 'set 3 120': 'set' is written 'set M ADDR V...'\n"},
      {{"sett", "3"}, 1, "", "torva: the simulator refused 'sett 3': unknown command 'sett' (did you mean \"set\"?); "
                             "help lists them\n"},
      {{"set", "3", "120", "x", "--json"}, 1, "{\"ok\":false,\"error\":\"value 'x' is not a number from 0 to 65535\"}\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front());
    const ToolResult result = Steer(c.words);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
  // Set by the first case; the refused commands after it leave it unchanged.
  EXPECT_EQ(simulator_.Status(3), 0x10);
}

TEST(SimCtl, AMissingSocketOrCommandIsNamed) {
  const std::string missing = MissingPort() + ".sock";
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string err;
  };
  // An unreachable socket exits 3 and a usage error exits 2; only a prefix of stderr is compared,
  // so longer usage messages still match.
  const Case cases[] = {
      {{"sim-ctl", "--socket", missing, "show"},
       3,
       "torva: cannot reach the simulator's control socket " + missing +
           " (No such file or directory): check that torva-sim runs with --control-socket " + missing + "\n"},
      {{"sim-ctl", "show"}, 2, "torva: --socket PATH is needed"},
      {{"sim-ctl", "--socket", missing}, 2, "torva: no command to send"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const ToolResult result = RunTool(c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
  }
}

TEST(SimCommands, StandardInputIsReadWhenAskedAndLeftAloneOtherwise) {
  ToolRun run;
  // The blank line gives no reply, so five output lines are expected: two banners, two replies and
  // the error for bogus.
  run.input = "set 3 120 7\n\nshow 3 120\nbogus\n";
  // SIGTERM goes out once "unknown command" first shows, which ends the run with exit status 0.
  run.signals = {{"unknown command", SIGTERM}};
  const ToolResult asked = RunTool({"sim", "--control", "stdin"}, run);
  EXPECT_EQ(asked.exitCode, 0) << asked.err;
  const std::vector<std::string> lines = Lines(asked.out);
  ASSERT_EQ(lines.size(), 5u) << asked.out;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("torva-sim: serving on /dev/pts/[0-9]+"))) << lines[0];
  EXPECT_EQ(lines[1], "torva-sim: commands on standard input (help lists them)");
  EXPECT_EQ(lines[2], "ok");
  EXPECT_EQ(lines[3], "ok machine 03 registers: 0120=7");
  EXPECT_EQ(lines[4].rfind("error: unknown command 'bogus'", 0), 0u) << lines[4];

  // Piped input is no terminal: by default it is not read.
  run.signals = {{"serving on", SIGTERM}};
  // Stopped once its banner shows; a single output line means no command was read.
  const ToolResult left = RunTool({"sim"}, run);
  EXPECT_EQ(left.exitCode, 0) << left.err;
  EXPECT_EQ(Lines(left.out).size(), 1u) << left.out;
}

TEST(SimCommands, AControlSocketThatCannotBeMadeStopsTheSimulator) {
  // The socket's directory does not exist, so making it fails and the simulator stops with exit
  // status 1.
  const std::string path = MissingPort() + "/line.sock";
  const ToolResult result = RunTool({"sim", "--control-socket", path});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "torva-sim: cannot make the control socket " + path + ": No such file or directory\n");
}

}  // namespace
