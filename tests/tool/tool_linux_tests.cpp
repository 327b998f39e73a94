// torva on Linux: on a port that the test serves a simulator on (what the
// machines then hold, a traced real port, long port names), the port list
// from sysfs, the live table on a terminal and the banner in a plain locale;
// steering a served line with sim-ctl, and torva sim's commands on standard
// input; a line behind a device server (ser2net) and finding a line's rate.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>

#include "gateway/temp_folder.h"
#include "hostlib/reply_time.h"
#include "ports/sysfs_ports.h"
#include "serial/pseudo_terminal.h"
#include "sim/control_channel.h"
#include "sim/simulator.h"
#include "support/ser2net_server.h"
#include "tool/script_output.h"
#include "tool/tool_process.h"

namespace fs = std::filesystem;

namespace {

// A simulated line of the test's own on a pseudo-terminal, whose machines
// the test can look into.
class ServedLine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::unique_ptr<sim::Line> line = sim::OpenPseudoTerminal(&port_);
    ASSERT_TRUE(line);
    for (int machine = 0; machine < sim::kMachines; ++machine) simulator_.SetPresent(machine, machine == 3);
    simulator_.SetRegister(3, 105, 0xBEEF);
    thread_ = std::make_unique<sim::SimulatorThread>(simulator_, std::move(line));
  }

  ToolResult Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--port", port_, "--timeout", "100"});
    return RunTool(arguments);
  }

  sim::Simulator simulator_;
  std::string port_;
  std::unique_ptr<sim::SimulatorThread> thread_;
};

TEST_F(ServedLine, WritesReachTheMachineAndAreReadBackByTheNextRun) {
  ASSERT_EQ(Run({"write", "030305", "500"}).exitCode, 0);
  EXPECT_EQ(simulator_.Register(3, 305), 500);
  const std::vector<std::string> block{"write", "030200", "0", "1", "2", "3", "4", "5", "6", "7", "8", "-1"};
  ASSERT_EQ(Run(block).exitCode, 0);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(simulator_.Register(3, 200 + i), i);
  EXPECT_EQ(simulator_.Register(3, 209), 0xFFFF);

  const ToolResult read = Run({"read", "030305", "030105", "--csv"});
  ASSERT_EQ(read.exitCode, 0) << read.err;
  const std::vector<CsvRow> rows = ParseCsv(read.out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("value"), "500");
  EXPECT_EQ(rows[1].at("hex"), "0xBEEF");
  EXPECT_EQ(rows[1].at("signed"), "-16657");
}

TEST_F(ServedLine, AReadOnlyRegisterIsNotAcknowledged) {
  simulator_.SetReadOnly(3, 400, true);
  const ToolResult result = Run({"write", "030400", "1"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("machine 03 did not accept the write of register 0400"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("read back, register 0400 holds 0"), std::string::npos) << result.err;
}

TEST_F(ServedLine, AWriteLostInItsSecondPhaseIsToldAsMayHaveReachedAndReadBack) {
  // The register list is answered; the values request is stored, its replies lost.
  simulator_.Script(3, {{}, {sim::ReplyFault::kSilent}, {sim::ReplyFault::kSilent}, {sim::ReplyFault::kSilent}});
  const ToolResult result = Run({"write", "030000", "7", "--json"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(simulator_.Register(3, 0), 7);
  const JsonRecord record = ParseJsonLines(result.out).at(0);
  EXPECT_EQ(record.at("result"), JsonText("no-answer"));
  EXPECT_EQ(record.at("values"), JsonNumbers({7}));
  EXPECT_EQ(record.at("read_back"), JsonNumbers({7}));
  EXPECT_NE(result.err.find("machine 03 did not answer the write of register 0000"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("the write may have reached the machine"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("read back, register 0000 holds 7"), std::string::npos) << result.err;
}

TEST_F(ServedLine, AWriteToASilentMachineSaysItCouldNotBeReadBackAndLeavesItsFlag) {
  simulator_.SetPresent(3, false);
  ToolRun run;
  run.input = "write 030000 7\nread 03$COMM\n";
  const ToolResult result = RunTool({"shell", "--json", "--port", port_, "--timeout", "100"}, run);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("may have reached the machine"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("could not be read back now"), std::string::npos) << result.err;
  const std::vector<JsonRecord> records = ParseJsonLines(result.out);
  ASSERT_EQ(records.size(), 2u) << result.out;
  EXPECT_EQ(records[1].at("value"), JsonNumber("0")) << "the read-back did not leave the machine disabled";
}

TEST_F(ServedLine, VerifyReadsEveryWriteBack) {
  const ToolResult result = Run({"write", "030310", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "--verify", "--json"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(ParseJsonLines(result.out).at(0).at("read_back"), JsonNumbers({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(simulator_.ReceivedFrames().size(), 3u) << "register list, values, and one block read";
}

TEST_F(ServedLine, CorruptRepliesAreToldApartFromSilence) {
  sim::MachineFaults faults;
  faults.badChecksumReplies = 3;
  simulator_.SetFaults(3, faults);
  const ToolResult result = Run({"read", "030000", "--json"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(ParseJsonLines(result.out).at(0).at("result"), JsonText("bad-reply"));
  EXPECT_NE(result.err.find("machine 03 answered, but its replies were corrupt"), std::string::npos) << result.err;
}

TEST_F(ServedLine, ATracedPortRelaysAndRecordsBothWays) {
  const ToolResult result = Run({"read", "030100", "--trace"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("0xBEEF"), std::string::npos) << result.out;
  const std::vector<std::string> lines = Lines(result.err);
  ASSERT_EQ(lines.size(), 2u) << result.err;
  EXPECT_NE(lines[0].find(" TX 02 2F 00 03 00 50 44 44 52 00 00 0B 00"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" RX 02 4F 00 03 00"), std::string::npos) << lines[1];
  EXPECT_EQ(simulator_.ReceivedFrames().size(), 1u);
}

// Machines 01, 02, 03, 05 and 07, whose registers 0000-0009 hold
// machine x 1000 + register and whose status words are 0x01MM, so that a
// value read tells whose it is; a test slows machines down. The simulator
// sends its replies at once, so a reply takes the machine's delay.
class MachinesOfTheirOwn : public ::testing::Test {
 protected:
  static constexpr int kPresent[] = {1, 2, 3, 5, 7};

  void SetUp() override {
    std::unique_ptr<sim::Line> line = sim::OpenPseudoTerminal(&port_);
    ASSERT_TRUE(line);
    for (int machine = 0; machine < sim::kMachines; ++machine) simulator_.SetPresent(machine, false);
    for (const int machine : kPresent) {
      simulator_.SetPresent(machine, true);
      simulator_.SetStatus(machine, static_cast<std::uint16_t>(0x0100 + machine));
      for (int r = 0; r < 10; ++r) simulator_.SetRegister(machine, r, static_cast<std::uint16_t>(Own(machine, r)));
    }
    thread_ = std::make_unique<sim::SimulatorThread>(simulator_, std::move(line));
  }

  static long long Own(int machine, int registerNumber) { return machine * 1000LL + registerNumber; }

  void Slow(int machine, int delayMs) {
    sim::MachineFaults faults;
    faults.replyDelayMs = delayMs;
    simulator_.SetFaults(machine, faults);
  }

  ToolResult Run(std::vector<std::string> arguments, int timeoutMs) {
    arguments.insert(arguments.end(), {"--port", port_, "--timeout", std::to_string(timeoutMs)});
    return RunTool(arguments);
  }

  sim::Simulator simulator_;
  std::string port_;
  std::unique_ptr<sim::SimulatorThread> thread_;
};

// A reply at 85 % of a time-out long enough that a loaded test machine
// keeps it well on its side of the rule.
constexpr int kRoomyTimeoutMs = 1000;
constexpr int kCloseReplyMs = 850;

struct ReplyWarning {
  int replyMs;
  int timeoutMs;
  int suggestedMs;
};

// The reply-time warnings on stderr, by machine: "torva: machine 07
// answered in 853 ms, close to the time-out of 1000 ms: use --timeout 1220"
// (or "after the time-out of 1000 ms, on a retry" when it came late, "...,
// after all three attempts" when scan heard it only after its probe).
std::map<std::string, ReplyWarning> ReplyWarnings(const std::string& err) {
  static const std::regex warning(
      R"(torva: machine (\d\d) answered in (\d+) ms, (close to|after) the time-out of (\d+) ms(, on a retry|, after all three attempts)?: use --timeout (\d+))");
  std::map<std::string, ReplyWarning> warnings;
  for (const std::string& line : Lines(err)) {
    std::smatch match;
    if (!std::regex_match(line, match, warning)) continue;
    EXPECT_EQ(warnings.count(match[1]), 0u) << "told twice: " << err;
    warnings[match[1]] = ReplyWarning{std::stoi(match[2]), std::stoi(match[4]), std::stoi(match[6])};
  }
  return warnings;
}

// At 85 % of the time-out a machine is told with its figure and a time-out
// that serves; a prompt machine is not. The slow one's delay is a floor on
// its reply; should the loaded test machine push it past the time-out, the
// driver takes it on a retry and it is told all the same.
TEST_F(MachinesOfTheirOwn, ReadTellsOfAMachineAnsweringCloseToTheTimeoutAndNotOfAPromptOne) {
  Slow(7, kCloseReplyMs);
  const ToolResult result = Run({"read", "010000", "070000", "--json"}, kRoomyTimeoutMs);
  ASSERT_EQ(result.exitCode, 0) << "a slow answer is still an answer: " << result.err;
  const std::map<std::string, ReplyWarning> warnings = ReplyWarnings(result.err);
  ASSERT_EQ(warnings.size(), 1u) << result.err;
  ASSERT_EQ(warnings.count("07"), 1u) << result.err;
  const ReplyWarning& told = warnings.at("07");
  EXPECT_GE(told.replyMs, kCloseReplyMs);
  EXPECT_EQ(told.timeoutMs, kRoomyTimeoutMs);
  EXPECT_GE(told.suggestedMs, told.replyMs * 10 / 7) << "the reply at no more than 70 % of it";
  EXPECT_EQ(told.suggestedMs % 10, 0);

  const std::vector<JsonRecord> records = ParseJsonLines(result.out);
  ASSERT_EQ(records.size(), 2u) << result.out;
  EXPECT_EQ(records[0].at("suggested_timeout_ms"), JsonNull()) << "machine 01 answers promptly";
  EXPECT_LT(std::stod(records[0].at("reply_ms").text), 0.8 * kRoomyTimeoutMs);
  EXPECT_GE(std::stod(records[1].at("reply_ms").text), kCloseReplyMs);
  EXPECT_EQ(records[1].at("suggested_timeout_ms"), JsonNumber(std::to_string(told.suggestedMs)));
  std::vector<long long> own;
  for (int r = 0; r < 10; ++r) own.push_back(Own(7, r));
  EXPECT_EQ(records[1].at("values"), JsonNumbers(own));
}

TEST_F(MachinesOfTheirOwn, VerifyReadsBackTheStoredValuesOfASlowMachineAndTellsItsReplyTime) {
  Slow(3, kCloseReplyMs);
  const ToolResult result = Run(
      {"write", "030310", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "--verify", "--json"}, kRoomyTimeoutMs);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const JsonRecord record = ParseJsonLines(result.out).at(0);
  EXPECT_EQ(record.at("read_back"), JsonNumbers({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  for (int r = 0; r < 10; ++r) EXPECT_EQ(simulator_.Register(3, 310 + r), r + 1);
  EXPECT_GE(std::stod(record.at("reply_ms").text), kCloseReplyMs) << "each of its exchanges waited for the machine";
  EXPECT_NE(record.at("suggested_timeout_ms"), JsonNull());
  EXPECT_EQ(ReplyWarnings(result.err).count("03"), 1u) << result.err;
}

// Each machine is told once, however many rounds found it slow.
TEST_F(MachinesOfTheirOwn, PollTellsASlowMachineOnceAndCountsItsRepliesNearTheTimeout) {
  Slow(2, kCloseReplyMs);
  const ToolResult result =
      Run({"poll", "010000", "020000", "--count", "3", "--interval", "10", "--json"}, kRoomyTimeoutMs);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::map<std::string, ReplyWarning> warnings = ReplyWarnings(result.err);
  EXPECT_EQ(warnings.size(), 1u) << result.err;
  EXPECT_EQ(warnings.count("02"), 1u) << result.err;
  std::map<std::string, JsonValue> nearCounts;
  for (const JsonRecord& record : ParseJsonLines(result.out)) {
    if (record.count("near_timeout") != 0) nearCounts[record.at("machine").text] = record.at("near_timeout");
  }
  EXPECT_EQ(nearCounts["1"], JsonNumber("0"));
  EXPECT_EQ(nearCounts["2"], JsonNumber("3"));
}

// As ping does, poll's status says how the line ended: a machine that
// failed and answered again leaves status 0, one still failing status 1.
TEST_F(MachinesOfTheirOwn, PollsStatusIsThatOfTheLastRound) {
  struct Case {
    int silentReplies;  // before machine 03 answers again
    int exitCode;
  };
  const Case cases[] = {{0, 0}, {3, 0}, {100, 1}};  // 3: all the attempts of one read
  for (const Case& c : cases) {
    simulator_.Script(3, std::vector<sim::ScriptedReply>(static_cast<std::size_t>(c.silentReplies),
                                                         sim::ScriptedReply{sim::ReplyFault::kSilent}));
    const ToolResult result = Run({"poll", "030000", "--count", "3", "--interval", "10", "--reenable", "0"}, 100);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.silentReplies << " silent replies: " << result.err;
    if (c.silentReplies > 0) {
      EXPECT_NE(result.err.find("poll asks it again once disabled for 0 s (--reenable)"), std::string::npos)
          << result.err;
    }
  }
}

// The records of a scan: one a machine asked, then the summary.
std::vector<JsonRecord> ScanRecords(const ToolResult& result, std::size_t asked) {
  std::vector<JsonRecord> records = ParseJsonLines(result.out);
  EXPECT_EQ(records.size(), asked + 1) << result.out;
  EXPECT_EQ(records.empty() ? JsonText("") : records.back().at("record"), JsonText("summary")) << result.out;
  return records;
}

// A machine that is not there: not answering, not late, and no note.
void ExpectAbsent(const JsonRecord& probe) {
  EXPECT_EQ(probe.at("answers").text, "false") << probe.at("machine").text;
  EXPECT_EQ(probe.at("late").text, "false") << probe.at("machine").text;
  EXPECT_EQ(probe.at("status"), JsonText("")) << probe.at("machine").text;
  EXPECT_EQ(probe.at("note"), JsonText("")) << probe.at("machine").text;
  EXPECT_EQ(probe.at("suggested_timeout_ms"), JsonNull()) << probe.at("machine").text;
}

// A machine there that answers promptly, with its own status word.
void ExpectPrompt(const JsonRecord& probe) {
  const int machine = std::stoi(probe.at("machine").text);
  char status[8];
  std::snprintf(status, sizeof status, "0x01%02d", machine);
  EXPECT_EQ(probe.at("answers").text, "true") << machine;
  EXPECT_EQ(probe.at("late").text, "false") << machine;
  EXPECT_EQ(probe.at("status"), JsonText(status)) << machine;
  EXPECT_EQ(probe.at("note"), JsonText("")) << machine;
  EXPECT_EQ(probe.at("suggested_timeout_ms"), JsonNull()) << machine;
}

// Machine 03 answers only after the time-out: the driver takes its reply on
// a retry, and its reply to the retry comes after the probe, heard on the
// line; it is listed with its figure, the others exactly as they are.
TEST_F(MachinesOfTheirOwn, ScanListsExactlyTheMachinesThereAndTellsOfOneSlowerThanTheTimeout) {
  constexpr int kTimeoutMs = 200;
  Slow(3, 300);
  const ToolResult result = Run({"scan", "--from", "0", "--to", "8", "--json"}, kTimeoutMs);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::vector<JsonRecord> records = ScanRecords(result, 9);
  ASSERT_EQ(records.size(), 10u);
  for (int machine = 0; machine <= 8; ++machine) {
    const JsonRecord& probe = records[static_cast<std::size_t>(machine)];
    EXPECT_EQ(probe.at("timeout_ms"), JsonNumber(std::to_string(kTimeoutMs)));
    const bool present = std::count(std::begin(kPresent), std::end(kPresent), machine) == 1;
    if (!present) ExpectAbsent(probe);
    if (present && machine != 3) ExpectPrompt(probe);
  }
  const JsonRecord& slow = records[3];
  EXPECT_EQ(slow.at("answers").text, "true");
  EXPECT_EQ(slow.at("late").text, "true");
  EXPECT_EQ(slow.at("status"), JsonText("0x0103"));
  EXPECT_GE(std::stod(slow.at("reply_ms").text), 300);
  const int suggested = std::stoi(slow.at("suggested_timeout_ms").text);
  EXPECT_GE(suggested, 430) << "300 ms at 70 % of it";
  EXPECT_NE(slow.at("note").text.find("after the time-out of 200 ms, on a retry: use --timeout " + std::to_string(suggested)),
            std::string::npos)
      << slow.at("note").text;
  EXPECT_EQ(ReplyWarnings(result.err).count("03"), 1u) << result.err;
  EXPECT_EQ(records.back().at("answering"), JsonNumbers({1, 2, 3, 5, 7}));
  EXPECT_EQ(records.back().at("answering_late"), JsonNull()) << "a list without a value is null, as everywhere";
}

// Machine 07 answers only after the driver's three attempts: the driver
// reads it as silent and skips its replies while it asks the next machines,
// but scan hears them and lists 07 as answering late, with a time-out that
// serves it; the machines after it are not taken for answering.
TEST_F(MachinesOfTheirOwn, ScanListsAMachineSlowerThanThreeTimeoutsAsAnsweringLate) {
  constexpr int kTimeoutMs = 200;
  constexpr int kSlowMs = 700;
  Slow(7, kSlowMs);
  const ToolResult result = Run({"scan", "--from", "0", "--to", "9", "--json"}, kTimeoutMs);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::vector<JsonRecord> records = ScanRecords(result, 10);
  ASSERT_EQ(records.size(), 11u);
  for (const int machine : {0, 4, 6, 8, 9}) ExpectAbsent(records[static_cast<std::size_t>(machine)]);
  for (const int machine : {1, 2, 3, 5}) ExpectPrompt(records[static_cast<std::size_t>(machine)]);
  const JsonRecord& late = records[7];
  EXPECT_EQ(late.at("answers").text, "false");
  EXPECT_EQ(late.at("late").text, "true");
  EXPECT_EQ(late.at("result"), JsonText("no-answer")) << "the driver did not read it";
  const double replyMs = std::stod(late.at("reply_ms").text);
  EXPECT_GE(replyMs, kSlowMs);
  EXPECT_LT(replyMs, kSlowMs + 2 * kTimeoutMs) << "timed from the request it answers, not from an earlier one";
  const int suggested = std::stoi(late.at("suggested_timeout_ms").text);
  EXPECT_GE(suggested, replyMs / hostside::kSuggestedReplyShare);
  EXPECT_EQ(suggested % 10, 0);
  EXPECT_NE(late.at("note").text.find("after all three attempts: use --timeout " + std::to_string(suggested)),
            std::string::npos)
      << late.at("note").text;
  const std::map<std::string, ReplyWarning> warnings = ReplyWarnings(result.err);
  ASSERT_EQ(warnings.count("07"), 1u) << result.err;
  EXPECT_EQ(warnings.at("07").suggestedMs, suggested);
  EXPECT_EQ(warnings.size(), 1u) << result.err;
  EXPECT_EQ(records.back().at("answering"), JsonNumbers({1, 2, 3, 5}));
  EXPECT_EQ(records.back().at("answering_late"), JsonNumbers({7}));

  // With the time-out it suggests, the machine is read.
  const ToolResult again = Run({"read", "070000"}, suggested);
  EXPECT_EQ(again.exitCode, 0) << again.err;
}

// People see the late machine in the table, with its note, and absent numbers not at all.
TEST_F(MachinesOfTheirOwn, TheScanTableShowsAMachineAnsweringLate) {
  Slow(7, 700);
  const ToolResult result = Run({"scan", "--from", "6", "--to", "7"}, 200);
  ASSERT_EQ(result.exitCode, 0) << "a late machine answers: " << result.err;
  const std::vector<std::string> lines = Lines(result.out);
  ASSERT_EQ(lines.size(), 3u) << result.out;
  EXPECT_EQ(lines[0].rfind("machine  answers", 0), 0u) << lines[0];
  EXPECT_NE(lines[1].find("      7  late"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("after all three attempts: use --timeout "), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("0 of 2 machines answer; 1 only after the time-out: 07"), std::string::npos) << lines[2];
}

// A machine being revived misses one request and answers the retry at once:
// the call took a retry, but that says nothing of its usual reply time.
TEST_F(MachinesOfTheirOwn, AMachineThatMissedOneRequestGetsNoTimeoutAdvice) {
  const std::vector<std::vector<std::string>> commands = {
      {"read", "030000", "--json"},
      {"poll", "030000", "--count", "3", "--interval", "10", "--json"},
  };
  for (const std::vector<std::string>& command : commands) {
    simulator_.Script(3, {sim::ScriptedReply{sim::ReplyFault::kSilent}});
    const ToolResult result = Run(command, 500);
    ASSERT_EQ(result.exitCode, 0) << command[0] << ": " << result.err;
    EXPECT_TRUE(ReplyWarnings(result.err).empty()) << command[0] << ": " << result.err;
    EXPECT_EQ(result.err.find("--timeout"), std::string::npos) << command[0] << ": " << result.err;
    const std::vector<JsonRecord> records = ParseJsonLines(result.out);
    ASSERT_FALSE(records.empty()) << result.out;
    EXPECT_GE(std::stod(records[0].at("reply_ms").text), 500) << "its first read took a retry: " << result.out;
    for (const JsonRecord& record : records) {
      if (record.count("suggested_timeout_ms") != 0) {
        EXPECT_EQ(record.at("suggested_timeout_ms"), JsonNull()) << result.out;
      }
    }
  }
}

// A machine slower than three attempts of the time-out: its replies come
// while the driver asks the next machines. Every value read belongs to the
// machine it is shown for, or the read failed; never machine 07's under 01.
TEST_F(MachinesOfTheirOwn, ALateReplyIsNeverTakenForAnotherMachines) {
  Slow(7, 700);
  const ToolResult result =
      Run({"read", "070000", "010000", "020000", "07$STAT", "01$STAT", "02$STAT", "--json"}, 200);
  const std::vector<JsonRecord> records = ParseJsonLines(result.out);
  ASSERT_EQ(records.size(), 6u) << result.out;
  for (std::size_t i = 0; i < 3; ++i) {
    const JsonRecord& block = records[i];
    const int machine = std::stoi(block.at("machine").text);
    std::vector<JsonValue> expected;
    for (int r = 0; r < 10; ++r) {
      expected.push_back(block.at("result") == JsonText("ok") ? JsonNumber(std::to_string(Own(machine, r))) : JsonNull());
    }
    EXPECT_EQ(block.at("values"), JsonArray(expected)) << "machine " << machine << ": " << result.out;
  }
  for (std::size_t i = 3; i < 6; ++i) {
    const int machine = std::stoi(records[i].at("machine").text);
    const std::string own = std::to_string(0x0100 + machine);
    const std::string value = records[i].at("value").text;
    const bool failed = records[i].at("result") != JsonText("ok");  // a disabled machine's is refused
    EXPECT_TRUE(failed || value == own || value == "65535") << "status word of machine " << machine << ": " << value;
  }
  EXPECT_EQ(records[0].at("result"), JsonText("no-answer")) << "machine 07 never answers within three attempts";
}

// "TX 02 2F ..." runs of one direction, consecutive lines of the same
// direction joined: how bursts are cut is the relay's choice, their order
// and bytes are not.
std::vector<std::string> DirectionRuns(const std::vector<std::pair<bool, std::string>>& pieces) {
  std::vector<std::string> runs;
  bool lastSent = false;
  for (const auto& [sent, hex] : pieces) {
    if (runs.empty() || sent != lastSent) {
      runs.push_back(sent ? "TX" : "RX");
      lastSent = sent;
    }
    runs.back() += hex;
  }
  return runs;
}

std::vector<std::pair<bool, std::string>> TracePieces(const std::string& trace) {
  std::vector<std::pair<bool, std::string>> pieces;
  for (const std::string& line : Lines(trace)) {
    const std::size_t at = line.find(' ');
    if (at == std::string::npos || line.size() < at + 3) continue;
    pieces.emplace_back(line.compare(at + 1, 2, "TX") == 0, line.substr(at + 3));
  }
  return pieces;
}

std::vector<std::pair<bool, std::string>> SimulatorPieces(const std::vector<sim::TraceEntry>& entries) {
  std::vector<std::pair<bool, std::string>> pieces;
  for (const sim::TraceEntry& entry : entries) {
    std::string hex;
    for (std::uint8_t byte : entry.bytes) {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      hex += {' ', kDigits[byte >> 4], kDigits[byte & 0xF]};
    }
    pieces.emplace_back(entry.received, hex);  // what the simulator received, the driver sent
  }
  return pieces;
}

TEST_F(ServedLine, ATracedPortRecordsEveryByteInTheOrderItCrossedTheLine) {
  // Paced replies, a silent machine and a write: requests follow replies closely.
  simulator_.SetPacing(19200);
  ToolRun run;
  run.input = "read 030000 030010 040000 030020\nwrite 030005 9\nread 030100\n";
  const ToolResult traced = RunTool({"shell", "--port", port_, "--timeout", "100", "--trace"}, run);
  EXPECT_EQ(traced.exitCode, 1) << "machine 04 is silent: " << traced.err;
  std::string trace;
  for (const std::string& line : Lines(traced.err)) {
    if (line.find(" TX ") != std::string::npos || line.find(" RX ") != std::string::npos) trace += line + "\n";
  }
  const std::vector<std::string> seen = DirectionRuns(TracePieces(trace));
  const std::vector<std::string> onTheLine = DirectionRuns(SimulatorPieces(simulator_.Trace()));
  EXPECT_EQ(seen, onTheLine) << traced.err;
  EXPECT_GE(onTheLine.size(), 12u) << "requests and replies alternate";
}

// Bytes that arrive one byte time apart belong to one frame at every rate:
// at 600 baud a byte takes 17 ms on the wire, longer than a fixed pause.
TEST_F(ServedLine, TheDecodedTraceOfAPacedLineShowsWholeFramesAtEveryRate) {
  for (const std::uint32_t baud : {600u, 2400u, 19200u, 57600u}) {
    simulator_.SetPacing(baud);
    const ToolResult traced =
        RunTool({"read", "030100", "--port", port_, "--baud", std::to_string(baud), "--trace=decoded"});
    ASSERT_EQ(traced.exitCode, 0) << baud << " baud: " << traced.err;
    std::vector<std::string> decoded;
    for (const std::string& line : Lines(traced.err)) {
      const std::size_t at = line.find(" = ");
      if (at != std::string::npos) decoded.push_back(line.substr(at - 2));
    }
    ASSERT_EQ(decoded.size(), 2u) << baud << " baud: " << traced.err;
    EXPECT_EQ(decoded[0].rfind("TX = request machine 03", 0), 0u) << baud << " baud: " << decoded[0];
    EXPECT_EQ(decoded[1].rfind("RX = reply machine 03", 0), 0u) << baud << " baud: " << decoded[1];
    EXPECT_NE(decoded[1].find("checksum right"), std::string::npos) << baud << " baud: " << decoded[1];
  }
}

TEST_F(ServedLine, ALongNameForThePortIsShortenedForTheDriver) {
  const fs::path directory = fs::temp_directory_path() / "torva-tool-tests-by-id";
  fs::create_directories(directory);
  const fs::path link = directory / "usb-Maker_Adapter_A1B2C3-if00-port0";
  fs::remove(link);
  fs::create_symlink(port_, link);
  const ToolResult result = RunTool({"read", "030100", "--port", link.string()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("0xBEEF"), std::string::npos);
  fs::remove_all(directory);
}

// The same line behind ser2net, a real serial device server on loopback.
TEST_F(ServedLine, ALineBehindADeviceServerIsReadAndWrittenByUrl) {
  Ser2netServer server(port_, 19200);
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  for (const std::string& url : {server.RawUrl(), server.Rfc2217Url()}) {
    SCOPED_TRACE(url);
    // A server still closing its port for the run before may turn the first connection away.
    ToolResult read;
    for (int attempt = 0; attempt < 20; ++attempt) {
      read = RunTool({"read", "030105", "--port", url, "--timeout", "100", "--json"});
      if (read.exitCode == 0) break;
    }
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_NE(read.out.find("\"value\":48879"), std::string::npos) << read.out;
    EXPECT_NE(read.out.find("\"line\":\"" + url + "\""), std::string::npos) << read.out;
  }
  // The network's allowance goes on top of the line's time-out.
  const ToolResult silent =
      RunTool({"read", "050000", "--port", server.RawUrl(), "--timeout", "100", "--network-allowance", "150"});
  EXPECT_EQ(silent.exitCode, 1);
  EXPECT_NE(silent.err.find("did not answer (3 attempts of 250 ms)"), std::string::npos) << silent.err;
}

TEST(ToolDeviceServer, ABadUrlIsAUsageErrorAndAServerNotThereCannotBeReached) {
  const ToolResult bad = RunTool({"read", "030105", "--port", "rfc2217://127.0.0.1"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("names no port"), std::string::npos) << bad.err;

  const std::string url = "tcp://127.0.0.1:" + std::to_string(FreeLoopbackPort());
  const ToolResult away = RunTool({"read", "030105", "--port", url});
  EXPECT_EQ(away.exitCode, 3);
  EXPECT_NE(away.err.find("cannot reach the device server " + url + ": Connection refused; check that the server is on"), std::string::npos)
      << away.err;
}

// A line whose machines hear only frames sent at `rate`: what the driver
// sends at another rate reaches them as noise, which they ignore. The rate
// is the one the driver set on its end of the pseudo-terminal.
class LineAtOneRate : public sim::Line {
 public:
  LineAtOneRate(std::unique_ptr<sim::Line> line, const std::string& driverEnd, std::uint32_t rate)
      : line_(std::move(line)), driverEnd_(open(driverEnd.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK)), rate_(rate) {}
  ~LineAtOneRate() override { close(driverEnd_); }

  int Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override {
    const int got = line_->Read(buffer, capacity, timeoutMs);
    const bool atRate = pseudo_terminal::Rate(driverEnd_) == rate_;
    return got > 0 && !atRate ? 0 : got;
  }
  bool Write(const std::uint8_t* bytes, std::size_t count) override { return line_->Write(bytes, count); }
  void Close() override { line_->Close(); }

 private:
  std::unique_ptr<sim::Line> line_;
  int driverEnd_;
  std::uint32_t rate_;
};

// A line on which one machine is there, answering at one rate only.
class ToolScan : public ::testing::Test {
 protected:
  void Serve(int present, std::uint32_t rate) {
    std::unique_ptr<sim::Line> pty = sim::OpenPseudoTerminal(&port);
    ASSERT_TRUE(pty);
    for (int machine = 0; machine < sim::kMachines; ++machine) simulator.SetPresent(machine, machine == present);
    thread_.emplace(simulator, std::make_unique<LineAtOneRate>(std::move(pty), port, rate));
  }

  std::string port;
  sim::Simulator simulator;

 private:
  std::optional<sim::SimulatorThread> thread_;
};

TEST_F(ToolScan, BaudAutoFindsTheRateMachinesAnswerAt) {
  Serve(2, 9600);
  const ToolResult found = RunTool({"scan", "--baud", "auto", "--port", port, "--to", "3", "--json"});
  EXPECT_EQ(found.exitCode, 0) << found.err;
  EXPECT_NE(found.out.find("\"record\":\"rate\",\"baud\":19200,\"answering\":0"), std::string::npos) << found.out;
  EXPECT_NE(found.out.find("\"record\":\"rate\",\"baud\":9600,\"answering\":1"), std::string::npos) << found.out;
  EXPECT_EQ(found.out.find("\"baud\":57600"), std::string::npos) << "the scan stops at the first rate that answers";
  EXPECT_NE(found.out.find("\"answering\":[2]"), std::string::npos) << found.out;
  EXPECT_NE(found.err.find("machines answer at 9600 baud; give the other commands --baud 9600"), std::string::npos)
      << found.err;

  simulator.SetPresent(2, false);
  const ToolResult none = RunTool({"scan", "--baud", "auto", "--port", port, "--from", "2", "--to", "2"});
  EXPECT_EQ(none.exitCode, 1);
  for (const char* rate : {"19200", "9600", "57600", "38400", "115200", "4800", "2400", "1200"}) {
    EXPECT_NE(none.err.find(std::string("at ") + rate + " baud 0 machines answer"), std::string::npos) << rate;
  }
  EXPECT_NE(none.err.find("no machine answered at any of the usual rates (1200 to 115200)"), std::string::npos)
      << none.err;

  const ToolResult elsewhere = RunTool({"read", "020000", "--baud", "auto", "--port", port});
  EXPECT_EQ(elsewhere.exitCode, 2);
  EXPECT_NE(elsewhere.err.find("--baud auto is for torva scan"), std::string::npos) << elsewhere.err;
}

// 115,200 baud is beyond the driver's 16 bits: the scan sets it on the port
// through the host library like any other rate.
TEST_F(ToolScan, BaudAutoTriesTheRateBeyondTheDriversSixteenBits) {
  Serve(1, 115200);
  const ToolResult found = RunTool({"scan", "--baud", "auto", "--port", port, "--to", "1", "--json"});
  EXPECT_EQ(found.exitCode, 0) << found.err;
  EXPECT_NE(found.out.find("\"record\":\"rate\",\"baud\":115200,\"answering\":1"), std::string::npos) << found.out;
  EXPECT_NE(found.err.find("give the other commands --baud 115200"), std::string::npos) << found.err;
}

// A job the gateway or history refuses is the job's fault: the error says
// where in it and what, and no usage line of the command follows.
TEST(ToolJobFile, ARefusedJobSaysWhereAndWhatWithoutAUsageLine) {
  const TempFolder folder;
  std::ofstream(folder / "cell1.toml") << "[line]\nname = \"cell1\"\nport = \"/dev/ttyUSB0\n";
  const std::string job = folder / "cell1.toml";
  const std::vector<std::string> commands[] = {{"gateway", job, "--check"}, {"history", job, "--tag", "speed"}};
  for (const std::vector<std::string>& command : commands) {
    const ToolResult refused = RunTool(command);
    EXPECT_EQ(refused.exitCode, 2) << command[0] << ": " << refused.err;
    EXPECT_EQ(refused.err, "torva: " + job + ":3:8: the string that starts here is not closed: it needs its closing \" on "
                           "the same line\n") << command[0];
  }
}

// The gateway's help points at the page as the package installs it.
TEST(ToolHelp, TheGatewaysHelpPointsAtTheInstalledPage) {
  const ToolResult help = RunTool({"gateway", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("/usr/share/doc/torva/gateway.md"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("docs/"), std::string::npos) << help.out;
}

TEST(ToolLive, APollOnATerminalRedrawsItsTableInPlace) {
  ToolRun run;
  run.outputOnTerminal = true;
  const ToolResult result = RunTool({"poll", "010005", "--count", "3", "--interval", "10"}, run);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // Round 1 draws the table; rounds 2 and 3 each move up over it first.
  std::size_t moves = 0;
  for (std::size_t at = result.out.find("\x1b["); at != std::string::npos; at = result.out.find("\x1b[", at + 1)) {
    const std::size_t end = result.out.find_first_not_of("0123456789", at + 2);
    if (end != std::string::npos && result.out[end] == 'A') ++moves;
  }
  EXPECT_EQ(moves, 2u) << result.out;
  EXPECT_NE(result.out.find("round 3"), std::string::npos);
  EXPECT_NE(result.out.find("--- 3 rounds in"), std::string::npos);
}

// The live table says why a machine is disabled, since when, and how poll
// asks it again.
TEST(ToolLive, ThePollTableSaysWhyAMachineIsDisabledAndHowToAskItAgain) {
  ToolRun run;
  run.outputOnTerminal = true;
  const ToolResult result = RunTool({"poll", "010005", "090000", "--count", "2", "--interval", "10", "--timeout", "100"}, run);
  EXPECT_EQ(result.exitCode, 1) << "machine 09 never answered: " << result.err;
  const std::regex note("9 .*disabled +no answer in 3 attempts: the driver disabled it, since "
                        "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ; poll --reenable SECONDS asks it again");
  EXPECT_TRUE(std::regex_search(result.out, note)) << result.out;
  EXPECT_NE(result.err.find("did not answer (3 attempts of 100 ms) and the driver has disabled it: check its machine "
                            "number, power, the RS485 wiring and the line settings (19200 baud 8N1); poll --reenable "
                            "SECONDS asks it again"),
            std::string::npos)
      << result.err;
}

TEST(ToolLive, ThePollTableFitsATerminalShorterAndNarrowerThanIt) {
  ToolRun run;
  run.outputOnTerminal = true;
  run.terminalRows = 8;
  run.terminalColumns = 40;
  const ToolResult result = RunTool({"poll", "010000", "--count", "2", "--interval", "10"}, run);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The drawings, each after the cursor moved up over the one before.
  const std::string summary = result.out.substr(0, result.out.find("---"));
  const std::regex moveUp("\x1b\\[\\d+A");
  std::vector<std::string> drawings(std::sregex_token_iterator(summary.begin(), summary.end(), moveUp, -1),
                                    std::sregex_token_iterator());
  ASSERT_EQ(drawings.size(), 2u) << result.out;
  for (const std::string& drawing : drawings) {
    const std::vector<std::string> lines = Lines(drawing);
    EXPECT_LE(lines.size(), 7u) << "one line stays for the cursor:\n" << drawing;
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("poll 010000"), std::string::npos) << "the heading stays: " << lines.front();
    EXPECT_NE(lines.back().find("more lines"), std::string::npos) << lines.back();
    for (const std::string& line : lines) {
      const std::string shown = line.substr(line.rfind("\x1b[2K") == std::string::npos ? 0 : line.rfind("\x1b[2K") + 4);
      EXPECT_LT(shown.size(), 40u) << shown;
    }
  }
}

TEST(ToolHelp, OnATerminalHelpIsWrappedToItsWidth) {
  for (const int columns : {60, 132}) {
    for (const std::vector<std::string>& page :
         std::vector<std::vector<std::string>>{{"--help"}, {"read", "--help"}, {"sim", "--help"}}) {
      ToolRun run;
      run.outputOnTerminal = true;
      run.terminalRows = 50;
      run.terminalColumns = columns;
      const ToolResult result = RunTool(page, run);
      ASSERT_EQ(result.exitCode, 0) << result.err;
      std::size_t widest = 0;
      for (const std::string& line : Lines(result.out)) {
        EXPECT_LE(line.size(), static_cast<std::size_t>(columns)) << page.front() << ": " << line;
        widest = std::max(widest, line.size());
      }
      EXPECT_GT(widest, static_cast<std::size_t>(columns) - 12) << page.front() << " at " << columns << ":\n" << result.out;
    }
  }
}

TEST(ToolShell, OnATerminalTheUpArrowBringsBackTheLastCommand) {
  ToolRun run;
  run.inputOnTerminal = true;
  run.outputOnTerminal = true;  // a line editor edits only on a terminal
  run.input = "read 020005\n\x1b[A\nexit\n";
  const ToolResult result = RunTool({"shell"}, run);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::size_t reads = 0;
  for (std::size_t at = result.out.find("020005         2"); at != std::string::npos;
       at = result.out.find("020005         2", at + 1)) {
    ++reads;
  }
  EXPECT_EQ(reads, 2u) << "the recalled line ran again:\n" << result.out;
}

TEST(ToolInterrupt, CtrlCEndsAPollWithItsSummary) {
  ToolRun run;
  run.signals = {{"010005", SIGINT}};  // once the first value is shown
  const ToolResult result = RunTool({"poll", "010005", "--interval", "100"}, run);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("machine  exchanges"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("0 failed (0.0%)"), std::string::npos) << result.out;
}

TEST(ToolInterrupt, AnInterruptedScanStillPutsEveryFlagBack) {
  ToolRun run;
  run.input = "write 02$COMM 1\nwrite 60$COMM 4\nscan\nread 00$COMM 02$COMM 60$COMM\n";
  run.signals = {{"request machine 06", SIGINT}};  // while machine 06 is silent
  const ToolResult result = RunTool({"shell", "--json", "--timeout", "300", "--trace=decoded"}, run);
  const std::vector<JsonRecord> records = ParseJsonLines(result.out);
  std::string summary;
  JsonValue interrupted = JsonNull();
  std::vector<std::string> flags;
  for (const JsonRecord& record : records) {
    if (record.count("text") != 0) summary = record.at("text").text;
    if (record.count("interrupted") != 0) interrupted = record.at("interrupted");
    if (record.count("hex") != 0) flags.push_back(record.at("value").text);
  }
  EXPECT_NE(summary.find("interrupted"), std::string::npos) << summary;
  EXPECT_EQ(interrupted.text, "true");
  EXPECT_EQ(flags, (std::vector<std::string>{"0", "1", "4"})) << result.err;
}

// One exchange cannot be cut short: the first signal stops the command after
// the exchange under way, with what it did so far, and the status of the
// signal that ended it.
TEST(ToolInterrupt, ReadWriteAndScanStopAfterTheExchangeUnderWay) {
  struct Case {
    std::vector<std::string> arguments;
    int signal;
    int exitCode;
    const char* notice;
    const char* neverAsked;  // what the stop spared the line
  };
  const Case cases[] = {
      {{"read", "080000", "090000", "--json"}, SIGINT, 130, "may take up to 600 ms (3 attempts of 200 ms)",
       "request machine 09"},
      {{"read", "080000", "090000", "--json"}, SIGTERM, 143, "may take up to 600 ms", "request machine 09"},
      {{"write", "080005", "5", "--verify", "--json"}, SIGINT, 130,
       "may take up to 1200 ms (3 attempts of 200 ms for each of its 2 exchanges)", "request machine 09"},
      {{"scan", "--from", "8", "--to", "9", "--json"}, SIGINT, 130, "may take up to 600 ms", "request machine 09"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--timeout", "200", "--trace=decoded"});
    ToolRun run;
    run.signals = {{"request machine 08", c.signal}};
    const ToolResult result = RunTool(arguments, run);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments.front() << ": " << result.err;
    EXPECT_NE(result.err.find("torva: stopping after the exchange under way, which " + std::string(c.notice)),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find(c.neverAsked), std::string::npos) << c.arguments.front() << ": " << result.err;
    EXPECT_FALSE(ParseJsonLines(result.out).empty()) << "what was done is shown: " << result.out;
  }
}

TEST(ToolInterrupt, ASecondCtrlCQuitsAtOnce) {
  ToolRun run;
  run.signals = {{"request machine 09", SIGINT}, {"Ctrl-C again quits at once", SIGINT}};
  const ToolResult result = RunTool({"read", "090000", "--timeout", "5000", "--trace=decoded"}, run);
  EXPECT_EQ(result.exitCode, 130) << result.err;
  EXPECT_EQ(result.err.find("retry"), std::string::npos) << "the second attempt, 5 s on, never came: " << result.err;
}

// Without a port the tool works on its simulated line, and says so: a write
// there is no write to a machine.
TEST(ToolSimulatedLine, EveryCommandWithoutAPortSaysSo) {
  const std::string notice = "torva: no --port given: using the built-in simulated line (machines 01-05)\n";
  const std::vector<std::vector<std::string>> commands = {{"write", "010005", "5", "--verify"},
                                                          {"read", "010005"},
                                                          {"poll", "010005", "--count", "1"},
                                                          {"scan", "--from", "1", "--to", "2"},
                                                          {"shell"}};
  for (const std::vector<std::string>& command : commands) {
    const ToolResult result = RunTool(command);
    EXPECT_EQ(result.exitCode, 0) << command.front() << ": " << result.err;
    EXPECT_EQ(result.err.find(notice), 0u) << command.front() << ": " << result.err;
    EXPECT_EQ(result.err.find(notice, 1), std::string::npos) << "said once: " << result.err;
  }
  const ToolResult named = RunTool({"read", "010005", "--port", MissingPort()});
  EXPECT_EQ(named.exitCode, 3);
  EXPECT_EQ(named.err.find("simulated line"), std::string::npos) << named.err;
}

TEST(ToolSimulatedLine, RecordsForScriptsNameTheLine) {
  const ToolResult write = RunTool({"write", "010005", "5", "--verify", "--json"});
  const std::vector<JsonRecord> written = ParseJsonLines(write.out);
  ASSERT_EQ(written.size(), 1u) << write.out;
  EXPECT_EQ(written[0].at("line"), JsonText("simulated"));
  const std::vector<CsvRow> rows = ParseCsv(RunTool({"read", "010005", "020005", "--csv"}).out);
  ASSERT_EQ(rows.size(), 2u);
  for (const CsvRow& row : rows) EXPECT_EQ(row.at("line"), "simulated");
  const ToolResult table = RunTool({"read", "010005"});
  EXPECT_EQ(table.out.find("simulated"), std::string::npos) << "people see the line once, on stderr: " << table.out;
}

TEST(ToolInfo, ThePlainLocaleGetsAnAsciiBox) {
  struct Case {
    const char* locale;
    const char* corner;
  };
  for (const Case& c : {Case{"C", "+-"}, Case{"C.UTF-8", "\u250C\u2500"}, Case{"en_US.utf8", "\u250C\u2500"}}) {
    ToolRun run;
    run.environment = {{"LC_ALL", c.locale}};
    const ToolResult result = RunTool({"info"}, run);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.rfind(c.corner, 0), 0u) << c.locale << ":\n" << result.out;
    EXPECT_EQ(result.out.find('\r'), std::string::npos);
  }
}

// A sysfs tree as the kernel lays it out for a USB adapter, an on-board UART,
// a placeholder UART without hardware and a virtual terminal.
class FakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("torva-tool-sysfs-" + std::to_string(getpid()));
    fs::remove_all(root_);
    const fs::path usbDevice = root_ / "devices/pci0000:00/usb1/1-2";
    const fs::path usbTty = usbDevice / "1-2:1.0/ttyUSB0";
    Write(usbDevice / "idVendor", "0403");
    Write(usbDevice / "idProduct", "6001");
    Write(usbDevice / "serial", "A1B2C3");
    Write(usbDevice / "manufacturer", "Adapter Maker");
    Write(usbDevice / "product", "USB RS485 Cable");
    fs::create_directories(usbTty);
    fs::create_directories(root_ / "bus/usb-serial/drivers/ftdi_sio");
    fs::create_directory_symlink(root_ / "bus/usb-serial/drivers/ftdi_sio", usbTty / "driver");

    const fs::path uartController = root_ / "devices/pnp0/00:01";
    const fs::path uartPort = uartController / "00:01:0/00:01:0.0";
    fs::create_directories(uartPort);
    fs::create_directories(root_ / "bus/serial-base");
    fs::create_directories(root_ / "bus/pnp/drivers/serial");
    fs::create_directory_symlink(root_ / "bus/serial-base", uartPort / "subsystem");
    fs::create_directory_symlink(root_ / "bus/serial-base", uartPort.parent_path() / "subsystem");
    fs::create_directory_symlink(root_ / "bus/pnp/drivers/serial", uartController / "driver");

    const fs::path placeholder = root_ / "devices/platform/serial8250/tty/ttyS1";
    fs::create_directories(placeholder);

    AddTty("ttyUSB0", usbTty, "");
    AddTty("ttyS0", uartPort, "4");
    AddTty("ttyS1", placeholder, "0");
    fs::create_directories(root_ / "class/tty/tty1");  // no device

    fs::create_directories(root_ / "dev/serial/by-id");
    for (const char* name : {"ttyUSB0", "ttyS0", "ttyS1", "tty1"}) Write(root_ / "dev" / name, "");
    fs::create_symlink("../../ttyUSB0", root_ / "dev/serial/by-id/usb-Adapter_Maker_A1B2C3-if00-port0");
  }

  void TearDown() override { fs::remove_all(root_); }

  static void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << '\n';
  }

  void AddTty(const std::string& name, const fs::path& device, const std::string& type) {
    const fs::path tty = root_ / "class/tty" / name;
    fs::create_directories(tty);
    fs::create_directory_symlink(device, tty / "device");
    if (!type.empty()) Write(tty / "type", type);
  }

  fs::path root_;
};

TEST_F(FakeSysfs, PortsWithHardwareAreListedWithTheirUsbDetails) {
  const std::vector<tool::SerialPortInfo> ports =
      tool::ListSerialPortsIn(root_ / "class/tty", root_ / "dev", root_ / "dev/serial/by-id");
  ASSERT_EQ(ports.size(), 2u);
  const tool::SerialPortInfo& uart = ports[0];
  EXPECT_EQ(uart.port, (root_ / "dev/ttyS0").string());
  EXPECT_EQ(uart.kernelDriver, "serial") << "the controller's driver, behind the port layer";
  EXPECT_EQ(uart.vendorId, "");
  EXPECT_EQ(uart.byId, "");
  const tool::SerialPortInfo& usb = ports[1];
  EXPECT_EQ(usb.port, (root_ / "dev/ttyUSB0").string());
  EXPECT_EQ(usb.kernelDriver, "ftdi_sio");
  EXPECT_EQ(usb.vendorId, "0403");
  EXPECT_EQ(usb.productId, "6001");
  EXPECT_EQ(usb.serialNumber, "A1B2C3");
  EXPECT_EQ(usb.manufacturer, "Adapter Maker");
  EXPECT_EQ(usb.product, "USB RS485 Cable");
  EXPECT_EQ(usb.byId, (root_ / "dev/serial/by-id/usb-Adapter_Maker_A1B2C3-if00-port0").string());
}

TEST(ToolListPorts, ListsThisComputersPortsForScripts) {
  const ToolResult result = RunTool({"list-ports", "--json"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  for (const JsonRecord& port : ParseJsonLines(result.out)) {
    EXPECT_EQ(port.at("port").text.rfind("/dev/", 0), 0u) << port.at("port").text;
  }
}

// A served line that also takes commands on a control socket, as
// torva-sim --control-socket does.
class SteeredLine : public ServedLine {
 protected:
  void SetUp() override {
    ServedLine::SetUp();
    socketPath_ = (fs::temp_directory_path() / ("torva-sim-ctl-" + std::to_string(getpid()) + ".sock")).string();
    fs::remove(socketPath_);
    std::string error;
    control_ = sim::OpenControlChannels(simulator_, {false, socketPath_}, &error);
    ASSERT_TRUE(control_) << error;
    control_->Start();
  }

  ToolResult Steer(std::vector<std::string> words) {
    words.insert(words.begin(), {"sim-ctl", "--socket", socketPath_});
    return RunTool(words);
  }

  // Register 0105 of machine 03 as the driver reads it, or "" when the read failed.
  std::string ReadRegister() {
    const ToolResult read = Run({"read", "030105", "--csv"});
    return read.exitCode == 0 ? ParseCsv(read.out).at(0).at("value") : "";
  }

  std::string socketPath_;
  std::unique_ptr<sim::ControlChannels> control_;
};

TEST_F(SteeredLine, ValuesSetBetweenTwoRunsAreReadByTheSecond) {
  EXPECT_EQ(ReadRegister(), "48879");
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
  EXPECT_EQ(ReadRegister(), "48879");
}

TEST_F(SteeredLine, AFaultSetThroughTheSocketReachesTheDriver) {
  ASSERT_EQ(Steer({"fault", "3", "bad-checksum", "3"}).exitCode, 0);
  const ToolResult read = Run({"read", "030000", "--json"});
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
  const Case cases[] = {
      {{"status", "3", "0x10"}, 0, "ok\n", ""},
      {{"show", "3", "105"}, 0, "ok machine 03 registers: 0105=48879\n", ""},
      {{"--json", "show", "3", "105"}, 0, "{\"ok\":true,\"machine\":3,\"registers\":{\"105\":48879}}\n", ""},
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
  EXPECT_EQ(simulator_.Status(3), 0x10);
}

TEST(SimCtl, AMissingSocketOrCommandIsNamed) {
  const std::string missing = MissingPort() + ".sock";
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string err;
  };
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
  run.input = "set 3 120 7\n\nshow 3 120\nbogus\n";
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
  const ToolResult left = RunTool({"sim"}, run);
  EXPECT_EQ(left.exitCode, 0) << left.err;
  EXPECT_EQ(Lines(left.out).size(), 1u) << left.out;
}

TEST(SimCommands, AControlSocketThatCannotBeMadeStopsTheSimulator) {
  const std::string path = MissingPort() + "/line.sock";
  const ToolResult result = RunTool({"sim", "--control-socket", path});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "torva-sim: cannot make the control socket " + path + ": No such file or directory\n");
}

}  // namespace
