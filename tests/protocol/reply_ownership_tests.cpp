// Every value belongs to the machine that sent it, from the first request
// after a start: a reply that comes late, after its request was given up (in
// this run or in a run before), is never taken as another request's answer,
// whether it is another machine's, another block's or a write's
// acknowledgement. Machines that carry a fixed word in place of their number
// are read and written too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "sim/simulator.h"
#include "sim/wire_frame.h"
#include "support/driver_instance.h"
#include "support/host_log_capture.h"
#include "support/machine_requests.h"
#include "support/test_port.h"

namespace {

constexpr std::int32_t kTimeoutUnits = 10;  // 100 ms
constexpr int kPromptReplyMs = 40;          // as real machines answer

// Register `address` of `machine` holds a value no other register of the
// tests holds.
std::uint16_t Mark(int machine, int address) { return static_cast<std::uint16_t>(machine * 1000 + address); }

class ReplyOwnership : public testing::Test {
 protected:
  ReplyOwnership() : port_(OpenDrainedTestPort()), line_(simulator_, std::move(port_.peer)) {}

  void SetUp() override {
    for (int machine = 0; machine < 10; ++machine) {
      for (int address = 0; address < 20; ++address) simulator_.SetRegister(machine, address, Mark(machine, address));
    }
    ASSERT_EQ(driver_.ColdStart(port_.driverName, kTimeoutUnits), 0);
    ClearLog();
  }

  void SetDelay(int machine, int delayMs) {
    sim::MachineFaults faults = simulator_.Faults(machine);
    faults.replyDelayMs = delayMs;
    simulator_.SetFaults(machine, faults);
  }

  void Restart(std::int32_t timeoutUnits) {
    ASSERT_EQ(driver_.EndKel(), 0);
    ASSERT_EQ(driver_.ColdStart(port_.driverName, timeoutUnits), 0);
    ClearLog();
  }

  void SetEchoWord(int machine, int word) {
    sim::MachineFaults faults = simulator_.Faults(machine);
    faults.fixedEchoWord = word;
    simulator_.SetFaults(machine, faults);
  }

  // A machine the driver disabled is served again, as a polling host does.
  void ServeAgain(int machine) {
    if (driver_.context().commDisabled[machine] == 0) return;
    ASSERT_EQ(Enable(driver_, machine), 0);
  }

  // Reads `machine`'s block at `address` as a polling host does, counting
  // what it delivered: its own registers, or (never) another's.
  void ReadAndCount(int machine, int address) {
    ServeAgain(machine);
    std::uint16_t block[10] = {};
    ++reads_[machine];
    if (ReadBlock(driver_, machine, address, block) != 0) return;
    const std::string foreign = Foreign(machine, address, block);
    if (foreign.empty()) {
      ++delivered_[machine];
    } else {
      wrong_.push_back(foreign);
    }
  }

  // Empty when the block holds the machine's own registers; else what it holds.
  static std::string Foreign(int machine, int address, const std::uint16_t* block) {
    for (int i = 0; i < 10; ++i) {
      if (block[i] != Mark(machine, address + i)) {
        return "machine " + std::to_string(machine) + " register " + std::to_string(address + i) +
               " delivered as " + std::to_string(block[i]);
      }
    }
    return {};
  }

  std::size_t FramesSent() const { return simulator_.ReceivedFrames().size(); }

  TestPort port_;
  sim::Simulator simulator_;
  sim::SimulatorThread line_;
  DriverInstance driver_;
  std::vector<std::string> wrong_;
  int reads_[100] = {};
  int delivered_[100] = {};
};

// A line as the driver meets it right after a start, knowing none of its
// machines: which answer late, which carry a fixed word in place of their
// number, and the order a polling host reads them in. Every other machine
// read answers within kPromptReplyMs.
struct FreshLine {
  const char* name;
  std::uint32_t baud;
  std::int32_t timeoutUnits;
  std::vector<std::pair<int, int>> replyMs;     // machines slower than the time-out
  std::vector<std::pair<int, int>> fixedWords;  // machines that carry this word in bytes 3-4 and 11-12
  std::vector<int> first;                       // read once, before the rounds
  std::vector<int> round;                       // read in every round, each at two blocks
};

bool IsSlow(const FreshLine& line, int machine) {
  return std::any_of(line.replyMs.begin(), line.replyMs.end(), [machine](const auto& slow) { return slow.first == machine; });
}

class FromAFreshStart : public ReplyOwnership, public testing::WithParamInterface<FreshLine> {};

TEST_P(FromAFreshStart, NoReadDeliversAnotherMachinesValues) {
  const FreshLine& line = GetParam();
  simulator_.SetPacing(line.baud);
  for (int machine : line.round) SetDelay(machine, kPromptReplyMs);
  for (const auto& [machine, replyMs] : line.replyMs) SetDelay(machine, replyMs);
  for (const auto& [machine, word] : line.fixedWords) SetEchoWord(machine, word);
  Restart(line.timeoutUnits);

  for (int machine : line.first) ReadAndCount(machine, 0);
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds; ++round) {
    for (int machine : line.round) {
      for (int address : {0, 10}) ReadAndCount(machine, address);
    }
  }
  EXPECT_EQ(wrong_, std::vector<std::string>{});
  for (int machine : line.round) {
    if (IsSlow(line, machine)) continue;
    EXPECT_GE(2 * delivered_[machine], reads_[machine])
        << "machine " << machine << " answers within the time-out: " << delivered_[machine] << " of "
        << reads_[machine] << " reads delivered";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FromAFreshStart,
    testing::Values(
        FreshLine{"LateMachineAskedFirstThenTheOthersInTurn", 19200, 10, {{7, 330}}, {}, {7}, {1, 2}},
        FreshLine{"LateMachineAskedFirstUnpaced", 0, 10, {{7, 330}}, {}, {7}, {1, 2}},
        FreshLine{"VeryLateMachineAt9600", 9600, 20, {{7, 700}}, {}, {7}, {1, 2, 3}},
        FreshLine{"LateMachineBetweenTwoPromptOnes", 19200, 10, {{7, 330}}, {}, {}, {1, 7, 2}},
        FreshLine{"TwoLateMachines", 19200, 10, {{7, 330}, {8, 250}}, {}, {}, {7, 8, 1, 2}},
        FreshLine{"MachineAnsweringInItsSecondAttempt", 19200, 10, {{7, 130}}, {}, {}, {7, 1, 2}},
        FreshLine{"FixedWordsTurnAboutWithEchoingAndALateOne", 19200, 10, {{7, 330}}, {{4, 0}, {5, 0xFFFF}}, {7},
                  {4, 6, 7, 5}},
        FreshLine{"LateMachineCarryingTheWordOfAnotherAndOfMachineZero", 19200, 10, {{3, 330}}, {{3, 0}, {4, 0}},
                  {3}, {0, 3, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

// A run before left requests unanswered: their replies come after the new
// start, while the new run asks other machines.
TEST_F(ReplyOwnership, RepliesToARunBeforeAreNeverTakenByTheNextRun) {
  simulator_.SetPacing(19200);
  SetDelay(1, kPromptReplyMs);
  SetDelay(2, kPromptReplyMs);
  SetDelay(7, 330);
  SetEchoWord(4, 0);
  std::uint16_t block[10] = {};
  for (int run = 0; run < 3; ++run) {
    ASSERT_EQ(driver_.EndKel(), 0);
    DriverInstance before;
    ASSERT_EQ(before.ColdStart(port_.driverName, kTimeoutUnits), 0);
    EXPECT_EQ(ReadBlock(before, 7, 0, block), 2);
    ASSERT_EQ(before.EndKel(), 0);
    Restart(kTimeoutUnits);
    for (int machine : {1, 4, 2}) ReadAndCount(machine, 0);
  }
  EXPECT_EQ(wrong_, std::vector<std::string>{});
  for (int machine : {1, 4, 2}) EXPECT_EQ(delivered_[machine], 3) << "machine " << machine;
}

struct LateLine {
  const char* name;
  std::uint32_t baud;
  int slowReplyMs;  // the slow machine's reply, after its request
};

class LateReplies : public ReplyOwnership, public testing::WithParamInterface<LateLine> {};

// Machines 1 and 2 answer 40 ms after their request; machine 7 answers
// after the time-out, so its replies come while the driver waits for the
// next machine's or the next block's.
TEST_P(LateReplies, EveryReadGetsItsOwnMachinesBlockOrFails) {
  const LateLine& line = GetParam();
  simulator_.SetPacing(line.baud);
  const int machines[] = {1, 7, 2};
  const int blocks[] = {0, 10};
  for (int machine : machines) {
    for (int address : blocks) {
      std::uint16_t block[10] = {};
      ASSERT_EQ(ReadBlock(driver_, machine, address, block), 0) << "first poll of machine " << machine;
    }
  }
  SetDelay(1, kPromptReplyMs);
  SetDelay(2, kPromptReplyMs);
  SetDelay(7, line.slowReplyMs);

  for (int round = 0; round < 5; ++round) {
    for (int machine : machines) {
      for (int address : blocks) ReadAndCount(machine, address);
    }
  }
  EXPECT_EQ(wrong_, std::vector<std::string>{});
  EXPECT_GT(delivered_[1], 0) << "the prompt machines are still served";
  EXPECT_GT(delivered_[2], 0);
}

INSTANTIATE_TEST_SUITE_P(
    SlowMachine, LateReplies,
    testing::Values(LateLine{"RepliesAfterThreeTimeOutsAt9600", 9600, 450},
                    LateLine{"RepliesAfterThreeTimeOutsAt57600", 57600, 450},
                    LateLine{"RepliesInItsOwnSecondAttemptAt9600", 9600, 130},
                    LateLine{"RepliesInItsOwnSecondAttemptAt57600", 57600, 130}),
    [](const auto& info) { return std::string(info.param.name); });

// A write whose replies come late, from the first request after a start:
// their acknowledgement words arrive while the next block reads of the same
// machine wait, and are never its values.
TEST_F(ReplyOwnership, LateWriteAcknowledgementsAreNeverReadAsValues) {
  SetDelay(1, kPromptReplyMs);
  SetDelay(3, 150);
  for (int round = 0; round < 5; ++round) {
    WriteOne(driver_, 3, 5, Mark(3, 5));  // stores what the register holds: the truth stays put
    for (int read = 0; read < 3; ++read) {
      ReadAndCount(3, 0);
      ReadAndCount(1, 0);
    }
  }
  EXPECT_EQ(wrong_, std::vector<std::string>{});
  EXPECT_GT(delivered_[3], 0);
  EXPECT_GT(delivered_[1], 0);
}

// A whole reply that belongs to another request stands before the machine's
// own: the attempt skips it and takes its own, without sending again.
struct ForeignFrame {
  const char* name;
  int machine;
  const char* command;
  int block;
};

// Whether the driver has read the machine before, or meets it first.
enum class Acquaintance { kFirstRequest, kReadBefore };

class ReplyInFront : public ReplyOwnership,
                     public testing::WithParamInterface<std::tuple<ForeignFrame, Acquaintance>> {};

TEST_P(ReplyInFront, IsSkippedAndTheOwnReplyTaken) {
  const auto& [foreign, acquaintance] = GetParam();
  std::uint16_t block[10] = {};
  if (acquaintance == Acquaintance::kReadBefore) {
    ASSERT_EQ(ReadBlock(driver_, 2, 0, block), 0);
  }
  sim::MachineFaults faults;
  faults.noiseBeforeReply = sim::ReplyFrame(foreign.machine, foreign.command, static_cast<std::uint16_t>(foreign.block),
                                            0, std::vector<std::uint16_t>(sim::kDataWords, 1));
  simulator_.SetFaults(2, faults);
  simulator_.ClearTrace();

  ASSERT_EQ(ReadBlock(driver_, 2, 10, block), 0);
  EXPECT_EQ(Foreign(2, 10, block), "");
  EXPECT_EQ(FramesSent(), 1u) << "one attempt";
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyInFront,
    testing::Combine(testing::Values(ForeignFrame{"AnotherMachinesBlockRead", 9, "PD", 2},
                                     ForeignFrame{"AnotherBlockOfTheSameMachine", 2, "PD", 1},
                                     ForeignFrame{"AWritesRegisterList", 2, "LS", 0},
                                     ForeignFrame{"AWritesValues", 2, "PS", 0}),
                     testing::Values(Acquaintance::kFirstRequest, Acquaintance::kReadBefore)),
    [](const auto& info) {
      const bool first = std::get<1>(info.param) == Acquaintance::kFirstRequest;
      return std::string(std::get<0>(info.param).name) + (first ? "OnTheFirstRequest" : "AfterAReadBefore");
    });

// Another machine's acknowledgement of every register stands before the
// machine's own refusal: the write is refused, and no values go out.
TEST_F(ReplyOwnership, AnotherMachinesAcknowledgementNeverMakesARefusedWriteDone) {
  simulator_.SetReadOnly(2, 5, true);
  for (const Acquaintance acquaintance : {Acquaintance::kFirstRequest, Acquaintance::kReadBefore}) {
    Restart(kTimeoutUnits);
    simulator_.SetFaults(2, sim::MachineFaults{});
    if (acquaintance == Acquaintance::kReadBefore) {
      ASSERT_EQ(WriteOne(driver_, 2, 6, 66), 0);
    }
    sim::MachineFaults faults;
    faults.noiseBeforeReply = sim::ReplyFrame(9, "LS", 0, 0, std::vector<std::uint16_t>(sim::kDataWords, 1));
    simulator_.SetFaults(2, faults);
    simulator_.ClearTrace();
    EXPECT_EQ(WriteOne(driver_, 2, 5, 55), 1);
    EXPECT_EQ(FramesSent(), 1u) << "the register list only: no values request";
    EXPECT_EQ(simulator_.Register(2, 5), Mark(2, 5));
  }
}

// Machines that put 0 or 0xFFFF where others echo their number and block
// number are read and written as ever, turn about with machines that echo.
TEST_F(ReplyOwnership, MachinesThatDoNotEchoAreServedAsBefore) {
  SetEchoWord(4, 0);
  SetEchoWord(5, 0xFFFF);
  for (int round = 0; round < 4; ++round) {
    for (int machine : {4, 6, 5}) {
      const auto value = static_cast<std::uint16_t>(Mark(machine, 10) + round);
      ASSERT_EQ(WriteOne(driver_, machine, 10, value), 0) << "machine " << machine;
      EXPECT_EQ(simulator_.Register(machine, 10), value);
      simulator_.SetRegister(machine, 10, Mark(machine, 10));
      for (int address : {0, 10}) {
        std::uint16_t block[10] = {};
        ASSERT_EQ(ReadBlock(driver_, machine, address, block), 0) << "machine " << machine << " address " << address;
        EXPECT_EQ(Foreign(machine, address, block), "");
      }
    }
  }
}

// A machine that echoed and then stops (a controller exchanged for another
// kind) costs one refused read, never its service: the driver forgets what
// it had learned of it.
TEST_F(ReplyOwnership, AMachineThatStopsEchoingIsServedAgain) {
  std::uint16_t block[10] = {};
  ASSERT_EQ(ReadBlock(driver_, 6, 0, block), 0);
  SetEchoWord(6, 0);
  simulator_.ClearTrace();
  EXPECT_EQ(ReadBlock(driver_, 6, 0, block), 1) << "three answers that name machine 0";
  EXPECT_EQ(FramesSent(), 3u);
  EXPECT_EQ(driver_.context().commDisabled[6], 0);
  EXPECT_TRUE(LoggedLines().empty());
  ASSERT_EQ(ReadBlock(driver_, 6, 10, block), 0);
  EXPECT_EQ(Foreign(6, 10, block), "");
  EXPECT_EQ(WriteOne(driver_, 6, 3, 33), 0);
  EXPECT_EQ(simulator_.Register(6, 3), 33);
}

// What was learned of a machine is learned again after a new start: the
// machine that no longer echoes is served from the first read.
TEST_F(ReplyOwnership, ANewStartForgetsWhatWasLearned) {
  std::uint16_t block[10] = {};
  ASSERT_EQ(ReadBlock(driver_, 6, 0, block), 0);
  SetEchoWord(6, 0);
  ASSERT_EQ(driver_.EndKel(), 0);
  ASSERT_EQ(driver_.ColdStart(port_.driverName, kTimeoutUnits), 0);
  ASSERT_EQ(ReadBlock(driver_, 6, 0, block), 0);
  EXPECT_EQ(Foreign(6, 0, block), "");
}

// Two driver instances on two lines, called from two threads: one instance's
// single writes and block address parses never change how the other's block
// writes and single parses run.
TEST(ReplyOwnershipInstances, WritesAndParsesOnTwoThreadsNeverMix) {
  TestPort portA = OpenDrainedTestPort(0);
  TestPort portB = OpenDrainedTestPort(1);
  sim::Simulator lineA, lineB;
  sim::SimulatorThread serveA(lineA, std::move(portA.peer));
  sim::SimulatorThread serveB(lineB, std::move(portB.peer));
  DriverInstance a, b;
  ASSERT_EQ(a.ColdStart(portA.driverName, kTimeoutUnits), 0);
  ASSERT_EQ(b.ColdStart(portB.driverName, kTimeoutUnits), 0);
  constexpr int kCalls = 300;
  std::atomic<int> mixedA{0};
  std::atomic<int> mixedB{0};

  std::thread blockWrites([&] {
    for (int call = 0; call < kCalls; ++call) {
      std::uint16_t values[10];
      for (int i = 0; i < 10; ++i) values[i] = static_cast<std::uint16_t>(call * 16 + i);
      const bool written = a.Transfer(kOpBlockWrite, RegisterSpec(1, 100), 10, values) == 0;
      bool stored = written;
      for (int i = 0; i < 10 && stored; ++i) stored = lineA.Register(1, 100 + i) == values[i];
      ParserParams status{};
      status.text = "07$STAT";
      const bool parsed = a.Call(kOpSingleAddressParser, &status) == 0 && status.spec.kind == kKindStatus;
      if (!stored || !parsed) ++mixedA;
    }
  });
  for (int call = 0; call < kCalls; ++call) {
    std::uint16_t data[2] = {0, static_cast<std::uint16_t>(call)};
    const bool written = b.Transfer(kOpSingleWrite, RegisterSpec(2, 7), 1, data) == 0;
    ParserParams blockParams{};
    blockParams.text = "020000";
    blockParams.blockCount = 10;
    const bool parsed = b.Call(kOpBlockAddressParser, &blockParams) == 0;
    if (!written || lineB.Register(2, 7) != call || !parsed) ++mixedB;
  }
  blockWrites.join();
  EXPECT_EQ(mixedA, 0);
  EXPECT_EQ(mixedB, 0);
}

}  // namespace
