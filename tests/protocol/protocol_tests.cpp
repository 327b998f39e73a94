// The machine link through KelMain, against the simulated line of machines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/simulator.h"
#include "sim/wire_frame.h"
#include "support/driver_instance.h"
#include "support/host_log_capture.h"
#include "support/machine_requests.h"
#include "support/test_port.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::ReplyFault;
using sim::ScriptedReply;

// Every ColdStart in this file uses this timeout.
constexpr std::int32_t kTimeoutUnits = 10;  // 100 ms keeps silent attempts short

// Every expected request is 36 bytes: head and data, zero-padded to 35, then the checksum; the
// block-read request, for example, is 12 head bytes, 23 zeros and 0x6B.
Bytes Request(Bytes head, Bytes data, std::uint8_t checksum) {
  head.insert(head.end(), data.begin(), data.end());
  head.resize(35, 0);
  head.push_back(checksum);
  return head;
}

// The members are built in declaration order: port_ before line_ takes its peer, and simulator_
// before line_ refers to it; they are destroyed in reverse, so the driver goes before the
// simulator thread stops.
class MachineLink : public testing::Test {
 protected:
  MachineLink() : port_(OpenDrainedTestPort()), line_(simulator_, std::move(port_.peer)) {}

  // Clearing the trace and log after ColdStart means the frame counts and log lines each test
  // checks come only from its own calls.
  void SetUp() override {
    ASSERT_EQ(driver_.ColdStart(port_.driverName, kTimeoutUnits), 0);
    simulator_.ClearTrace();
    ClearLog();
  }

  // Frames received since the last ClearTrace.
  std::size_t FramesSent() const { return simulator_.ReceivedFrames().size(); }

  // Takes byte 5 of each received frame, the command letter; the write-phase table lists these
  // letters.
  std::vector<char> CommandsSent() const {
    std::vector<char> commands;
    for (const Bytes& frame : simulator_.ReceivedFrames()) commands.push_back(static_cast<char>(frame[5]));
    return commands;
  }

  TestPort port_;
  sim::Simulator simulator_;
  sim::SimulatorThread line_;
  DriverInstance driver_;
};

// The single write sends value[1] and zeroes nothing in value[0]; the list frame carries 300 as 2C
// 01 and the value frame 500 as F4 01, low byte first, in the data's last two bytes.
TEST_F(MachineLink, WorkedRequestsGoOutByteForByte) {
  std::uint16_t block[10];
  ASSERT_EQ(ReadBlock(driver_, 5, 120, block), 0);
  std::uint16_t value[2] = {0, 500};
  std::int32_t countAfter = 0;
  // A single write's count is the host's to leave as it likes; the driver sets it to one.
  ASSERT_EQ(driver_.Transfer(kOpSingleWrite, RegisterSpec(3, 300), 7, value, &countAfter), 0);
  EXPECT_EQ(countAfter, 1);
  const std::vector<Bytes> expected = {
      Request({0x02, 0x2F, 0x00, 0x05, 0x00, 0x50, 0x44, 0x44, 0x52, 0x00, 0x00, 0x0D}, {}, 0x6B),
      Request({0x02, 0x2F, 0x00, 0x03, 0x00, 0x4C, 0x53, 0x52, 0x57}, {0, 0, 0, 0, 0, 0, 0x2C, 0x01}, 0xA7),
      Request({0x02, 0x2F, 0x00, 0x03, 0x00, 0x50, 0x53, 0x52, 0x57}, {0, 0, 0, 0, 0, 0, 0xF4, 0x01}, 0x73),
  };
  EXPECT_EQ(simulator_.ReceivedFrames(), expected);
  EXPECT_EQ(simulator_.Register(3, 300), 500);
}

// A single read fills word 1 and sets word 0 to zero; the status read after the block read returns
// the status word that came with the block read's reply.
TEST_F(MachineLink, BlockReadDeliversTheTenRegistersAndTheStatusWord) {
  for (int i = 0; i < 10; ++i) simulator_.SetRegister(2, 120 + i, static_cast<std::uint16_t>(0xA000 + i));
  simulator_.SetStatus(2, 0x1234);
  std::uint16_t status[2] = {7, 7};
  ASSERT_EQ(driver_.Transfer(kOpSingleRead, StatusSpec(2), 1, status), 0);
  EXPECT_EQ(status[0], 0);
  EXPECT_EQ(status[1], 0xFFFF);  // never answered yet
  std::uint16_t block[10] = {};
  ASSERT_EQ(ReadBlock(driver_, 2, 120, block), 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(block[i], 0xA000 + i);
  ASSERT_EQ(driver_.Transfer(kOpSingleRead, StatusSpec(2), 1, status), 0);
  EXPECT_EQ(status[1], 0x1234);
  EXPECT_TRUE(LoggedLines().empty());
}

// A block write sends two frames: the first carries the ten addresses 200..209, the second the
// values 900..909, word j for register 200 + j.
TEST_F(MachineLink, BlockWriteListsAndCarriesTenRegistersInOrder) {
  ASSERT_EQ(WriteTen(driver_, 4, 200, 900), 0);
  const auto frames = simulator_.ReceivedFrames();
  ASSERT_EQ(frames.size(), 2u);
  for (int j = 0; j < 10; ++j) {
    EXPECT_EQ(sim::GetDataWord(frames[0], j), 200 + j);
    EXPECT_EQ(sim::GetDataWord(frames[1], j), 900 + j);
    EXPECT_EQ(simulator_.Register(4, 200 + j), 900 + j);
  }
}

// Registers 9990..9999 are the top of the range: the block write stores 40..49, then the single
// write replaces 49 at 9999 with 77.
TEST_F(MachineLink, TheLastRegistersAreReadAndWritten) {
  ASSERT_EQ(WriteTen(driver_, 6, 9990, 40), 0);
  ASSERT_EQ(WriteOne(driver_, 6, 9999, 77), 0);
  std::uint16_t block[10] = {};
  ASSERT_EQ(ReadBlock(driver_, 6, 9990, block), 0);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(block[i], 40 + i);
  EXPECT_EQ(block[9], 77);
}

TEST_F(MachineLink, SynchronisesOverNoiseBeforeTheReply) {
  const std::vector<Bytes> noises = {
      {0x02, 0x2F, 0x00, 0x01, 0x00, 0x50},  // the start of a request
      {0x02, 0x02, 0x4F},                    // no reply starts at the second 02
      {0xFF, 0x02, 0x00, 0x4F, 0x13},
  };
  // Each noise ends its read in a single attempt, which shows the driver re-synchronised on the
  // real reply instead of retrying; the trace is cleared each round so the count covers one read.
  for (const Bytes& noise : noises) {
    sim::MachineFaults faults;
    faults.noiseBeforeReply = noise;
    simulator_.SetFaults(1, faults);
    simulator_.SetRegister(1, 10, 0x4242);
    simulator_.ClearTrace();
    std::uint16_t block[10] = {};
    EXPECT_EQ(ReadBlock(driver_, 1, 10, block), 0);
    EXPECT_EQ(block[0], 0x4242);
    EXPECT_EQ(FramesSent(), 1u) << "a single attempt";
  }
}

// A line that never stops sending other bytes cannot hold an exchange for
// ever; ordinary noise in front of a reply still works.
TEST_F(MachineLink, EndlessNoiseEndsTheAttemptButLongNoiseStillSyncs) {
  sim::MachineFaults faults;
  faults.noiseBeforeReply.assign(1000, 0x55);
  simulator_.SetFaults(1, faults);
  std::uint16_t block[10];
  // A thousand noise bytes in front of the reply still leave the read answering 0.
  EXPECT_EQ(ReadBlock(driver_, 1, 0, block), 0);
  // More noise in front of each reply than three attempts' skips and two
  // purges can take (3 x 4,096 + 2 x 8,192 bytes), however the purges meet it.
  faults.noiseBeforeReply.assign(30000, 0x55);
  simulator_.SetFaults(1, faults);
  // 30,000 bytes exceed the 3 x 4,096 + 2 x 8,192 = 28,672 that the attempts can skip, so all
  // three attempts fail and the read answers 2.
  EXPECT_EQ(ReadBlock(driver_, 1, 0, block), 2);
}

// script supplies one scripted reply per attempt; result is the block read's answer, and disabled
// says whether the machine ends up disabled with one log line.
struct AttemptCase {
  const char* name;
  std::vector<ScriptedReply> script;
  ResultCode result;
  bool disabled;
};

class AttemptSequences : public MachineLink, public testing::WithParamInterface<AttemptCase> {};

// Register 30 holds 0x0BAD, so block[0] shows whether the successful reply's data was delivered;
// failed reads leave it zero.
TEST_P(AttemptSequences, LastAttemptDecides) {
  const AttemptCase& c = GetParam();
  simulator_.SetRegister(6, 30, 0x0BAD);
  simulator_.Script(6, c.script);
  std::uint16_t block[10] = {};
  EXPECT_EQ(ReadBlock(driver_, 6, 30, block), c.result);
  EXPECT_EQ(FramesSent(), 3u);
  // The machine's comm flag, as the driver's context holds it.
  EXPECT_EQ(driver_.context().commDisabled[6], c.disabled ? 1 : 0);
  EXPECT_EQ(LoggedTexts(), c.disabled ? std::vector<std::string>{DisabledLine(6)} : std::vector<std::string>{});
  EXPECT_EQ(block[0], c.result == 0 ? 0x0BAD : 0);
}

const ScriptedReply kBad{ReplyFault::kBadChecksum, 0};
const ScriptedReply kSilent{ReplyFault::kSilent, 0};
const ScriptedReply kGood{ReplyFault::kNone, 0};
const ScriptedReply kCutAfter20{ReplyFault::kCut, 22};  // 02 4F and 20 of the 34 bytes
// A reply with a right checksum and codes of no request: not the block read's.
const ScriptedReply kWrongCodes{ReplyFault::kWrongCodes, 0};

// The third reply decides the read. A good reply gives 0. A bad checksum or wrong codes give 1 and
// leave the machine enabled. Silence or a cut reply give 2 and disable the machine. Earlier
// failures do not count: WrongWrongNone disables, but NoneNoneWrong does not.
INSTANTIATE_TEST_SUITE_P(
    Sequences, AttemptSequences,
    testing::Values(AttemptCase{"WrongNoneThenGood", {kBad, kSilent, kGood}, 0, false},
                    AttemptCase{"NoneNoneWrong", {kSilent, kSilent, kBad}, 1, false},
                    AttemptCase{"WrongWrongNone", {kBad, kBad, kSilent}, 2, true},
                    AttemptCase{"CutThreeTimes", {kCutAfter20, kCutAfter20, kCutAfter20}, 2, true},
                    AttemptCase{"CutCutThenGood", {kCutAfter20, kCutAfter20, kGood}, 0, false},
                    AttemptCase{"WrongCodesThreeTimes", {kWrongCodes, kWrongCodes, kWrongCodes}, 1, false},
                    AttemptCase{"WrongCodesNoneThenGood", {kWrongCodes, kSilent, kGood}, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Three silent attempts disable machine 7 and log one line.
TEST_F(MachineLink, SilentMachineIsDisabledOnceUntilItsFlagIsCleared) {
  simulator_.SetPresent(7, false);
  std::uint16_t block[10] = {};
  EXPECT_EQ(ReadBlock(driver_, 7, 0, block), 2);
  EXPECT_EQ(FramesSent(), 3u);
  EXPECT_EQ(LoggedTexts(), std::vector<std::string>{DisabledLine(7)});

  // While disabled, block reads, status reads and WarmStart answer 2 and send nothing.
  EXPECT_EQ(ReadBlock(driver_, 7, 0, block), 2);
  std::uint16_t word[2] = {5, 5};
  EXPECT_EQ(driver_.Transfer(kOpSingleRead, StatusSpec(7), 1, word), 2);
  EXPECT_EQ(word[1], 5);  // untouched
  EXPECT_EQ(driver_.WarmStart(7), 2);
  // The comm flag reads as 1 without traffic.
  ASSERT_EQ(driver_.Transfer(kOpSingleRead, CommSpec(7), 1, word), 0);
  EXPECT_EQ(word[1], 1);
  EXPECT_EQ(FramesSent(), 3u) << "no traffic for a disabled machine";
  EXPECT_EQ(LoggedLines().size(), 1u) << "logged once";

  simulator_.SetPresent(7, true);
  // Enable clears the flag, so the next read goes out as the fourth frame.
  ASSERT_EQ(Enable(driver_, 7), 0);
  EXPECT_EQ(ReadBlock(driver_, 7, 0, block), 0);
  EXPECT_EQ(FramesSent(), 4u);
}

TEST_F(MachineLink, CommFlagsReadAndWrittenWithoutTraffic) {
  std::uint16_t word[2];
  // A single write stores the low byte of word 1 as the flag: 256 gives 0, 0x0101 gives 1 and
  // 0x00FF gives 255.
  for (const auto& [value, flag] : std::vector<std::pair<std::uint16_t, std::int16_t>>{
           {256, 0}, {0x0101, 1}, {0x00FF, 255}, {0, 0}}) {
    word[0] = 0;
    word[1] = value;
    ASSERT_EQ(driver_.Transfer(kOpSingleWrite, CommSpec(4), 1, word), 0);
    EXPECT_EQ(driver_.context().commDisabled[4], flag) << value;
  }
  std::uint16_t five[5] = {1, 0, 0x7777, 0, 2};
  // The block write sets the flags of machines 10..14 from the five words; reading all 100 returns
  // those words in that place and zero elsewhere.
  ASSERT_EQ(driver_.Transfer(kOpBlockWrite, CommSpec(10), 5, five), 0);
  std::uint16_t all[100];
  // 0xAB fill shows any of the 100 words the read left unwritten.
  std::memset(all, 0xAB, sizeof all);
  ASSERT_EQ(driver_.Transfer(kOpBlockRead, CommSpec(0), 100, all), 0);
  for (int m = 0; m < 100; ++m) {
    const std::uint16_t expected = (m >= 10 && m < 15) ? five[m - 10] : 0;
    EXPECT_EQ(all[m], expected) << m;
  }
  EXPECT_EQ(FramesSent(), 0u);
}

// Single reads take only status or comm specs; a register spec answers 1 and leaves both words as
// they were.
TEST_F(MachineLink, SingleReadOfARegisterIsRefused) {
  std::uint16_t word[2] = {9, 9};
  EXPECT_EQ(driver_.Transfer(kOpSingleRead, RegisterSpec(1, 120), 1, word), 1);
  EXPECT_EQ(word[0], 9);
  EXPECT_EQ(word[1], 9);
}

// A write goes out in two phases: the register list ('L'), then the values
// ('P'). Each row is one way a phase can go wrong, and what the write then
// answers, sends, stores and keeps of the machine's status.
struct WritePhaseCase {
  const char* name;
  int machine;
  int address;
  int count;  // 1: a single write; else a block write of ten
  ResultCode result;
  std::vector<char> commands;  // the first letter of each request sent
  bool valuesStored;           // whether the values reached the registers
  bool statusTaken;            // whether a reply's status word was kept
  // Empty: the machine answers every request normally.
  std::vector<ScriptedReply> script = {};
  int refusedPosition = -1;  // the list position every reply refuses
  int readOnlyRegister = -1;
  // Set directly in the context rather than through a comm write.
  bool disabledBefore = false;
};

class WritePhases : public MachineLink, public testing::WithParamInterface<WritePhaseCase> {
 protected:
  // A distinctive status word, so the test can tell whether the driver kept a reply's status;
  // Status returns -1 when none was kept.
  static constexpr std::int16_t kMachineStatus = 0x0808;
  static constexpr std::uint16_t kFirstValue = 50;

  // Sets the status, the refused list position, the scripted replies, any read-only register and
  // the comm flag, all before the write.
  void Arrange(const WritePhaseCase& c) {
    simulator_.SetStatus(c.machine, kMachineStatus);
    sim::MachineFaults faults;
    faults.nackIndex = c.refusedPosition;
    simulator_.SetFaults(c.machine, faults);
    simulator_.Script(c.machine, c.script);
    if (c.readOnlyRegister >= 0) simulator_.SetReadOnly(c.machine, c.readOnlyRegister, true);
    driver_.context().commDisabled[c.machine] = c.disabledBefore ? 1 : 0;
  }

  // Removes the faults again, so the follow-up write shows a failed write left nothing behind that
  // blocks the next one.
  void ClearFaults(const WritePhaseCase& c) {
    simulator_.SetFaults(c.machine, {});
    simulator_.Script(c.machine, {});
    if (c.readOnlyRegister >= 0) simulator_.SetReadOnly(c.machine, c.readOnlyRegister, false);
  }

  // A block write stores first, first + 1, and so on in consecutive registers, as the block-write
  // test shows.
  ResultCode Write(const WritePhaseCase& c, std::uint16_t first) {
    return c.count == 1 ? WriteOne(driver_, c.machine, c.address, first)
                        : WriteTen(driver_, c.machine, c.address, first);
  }
};

TEST_P(WritePhases, EndAsTheMachineAnswered) {
  const WritePhaseCase& c = GetParam();
  Arrange(c);
  EXPECT_EQ(Write(c, kFirstValue), c.result);
  EXPECT_EQ(CommandsSent(), c.commands);
  EXPECT_EQ(driver_.Status(c.machine), c.statusTaken ? kMachineStatus : -1);
  // For a failed write, every one of the count registers must still be zero.
  if (c.valuesStored) {
    EXPECT_EQ(simulator_.Register(c.machine, c.address), kFirstValue);
  } else {
    for (int j = 0; j < c.count; ++j) EXPECT_EQ(simulator_.Register(c.machine, c.address + j), 0) << j;
  }
  EXPECT_EQ(driver_.context().commDisabled[c.machine], c.disabledBefore ? 1 : 0) << "writes never disable";
  EXPECT_TRUE(LoggedLines().empty());

  ClearFaults(c);
  EXPECT_EQ(Write(c, kFirstValue + 100), 0) << "the next write goes out again";
  EXPECT_EQ(simulator_.Register(c.machine, c.address), kFirstValue + 100);
}

// A refusal at list position 9, the last of the ten registers.
const ScriptedReply kLastRegisterRefused{ReplyFault::kNack, 0, 9};

// A first-phase failure sends no 'P': a refusal or read-only register stops after one 'L', while
// wrong codes or silence retry 'L' three times. Once values are sent, wrong codes or a refusal end
// the write, but silence retries 'P'. In the second-phase cases the values were stored even though
// the write answers 1 or 2.
INSTANTIATE_TEST_SUITE_P(
    Table, WritePhases,
    testing::Values(
        WritePhaseCase{.name = "FirstPhaseRefusalSendsNoValues", .machine = 8, .address = 100, .count = 10,
                       .result = 1, .commands = {'L'}, .valuesStored = false, .statusTaken = true,
                       .refusedPosition = 3},
        WritePhaseCase{.name = "FirstPhaseWrongCodesAreRetriedThenRefused", .machine = 8, .address = 5,
                       .count = 1, .result = 1, .commands = {'L', 'L', 'L'}, .valuesStored = false,
                       .statusTaken = false, .script = {kWrongCodes, kWrongCodes, kWrongCodes}},
        WritePhaseCase{.name = "SecondPhaseWrongCodesEndTheWriteAtOnce", .machine = 8, .address = 5, .count = 1,
                       .result = 1, .commands = {'L', 'P'}, .valuesStored = true, .statusTaken = true,
                       .script = {kGood, kWrongCodes}},
        WritePhaseCase{.name = "SecondPhaseRefusalOfTheLastRegisterEndsTheWrite", .machine = 8, .address = 300,
                       .count = 10, .result = 1, .commands = {'L', 'P'}, .valuesStored = true,
                       .statusTaken = true, .script = {kGood, kLastRegisterRefused}},
        WritePhaseCase{.name = "ReadOnlyRegisterIsRefusedInTheFirstPhase", .machine = 9, .address = 200,
                       .count = 10, .result = 1, .commands = {'L'}, .valuesStored = false, .statusTaken = true,
                       .readOnlyRegister = 209},
        WritePhaseCase{.name = "SilenceInTheFirstPhaseGivesTwoWithoutDisabling", .machine = 9, .address = 1,
                       .count = 1, .result = 2, .commands = {'L', 'L', 'L'}, .valuesStored = false,
                       .statusTaken = false, .script = {kSilent, kSilent, kSilent}},
        WritePhaseCase{.name = "SilenceInTheSecondPhaseGivesTwoWithoutDisabling", .machine = 9, .address = 1,
                       .count = 1, .result = 2, .commands = {'L', 'P', 'P', 'P'}, .valuesStored = true,
                       .statusTaken = true, .script = {kGood, kSilent, kSilent, kSilent}},
        WritePhaseCase{.name = "DisabledMachineIsStillWrittenTo", .machine = 3, .address = 42, .count = 1,
                       .result = 0, .commands = {'L', 'P'}, .valuesStored = true, .statusTaken = true,
                       .disabledBefore = true}),
    [](const auto& info) { return std::string(info.param.name); });

// Values a host should never pass are refused before any table, frame or
// buffer is touched out of bounds, and before any traffic.
TEST_F(MachineLink, OutOfRangeTransfersAreRefused) {
  // Zeroed and checked afterwards, so any write into it by a refused transfer shows.
  std::uint16_t data[12] = {};
  struct Case {
    std::uint32_t operation;
    AddressSpec spec;
    std::int32_t count;
    ResultCode result;
  };
  // Bad machines, counts outside 1..10, unknown kinds and registers past 9999 answer 1;
  // out-of-range comm blocks answer 2 instead (95 + 10 runs to 105). 9995 with ten registers
  // reaches 10004, and 655360 is ten times 65536, which 16 bits would turn into 0.
  const Case cases[] = {
      {kOpBlockRead, RegisterSpec(100, 0), 10, 1},   {kOpBlockRead, RegisterSpec(-1, 0), 10, 1},
      {kOpBlockRead, RegisterSpec(1, 0), 11, 1},     {kOpBlockRead, RegisterSpec(1, 0), -1, 1},
      {kOpBlockRead, CommSpec(95), 10, 2},           {kOpBlockRead, CommSpec(-3), 2, 2},
      {kOpBlockRead, CommSpec(0), 2147483647, 2},    {kOpSingleRead, CommSpec(100), 1, 1},
      {kOpSingleRead, StatusSpec(-5), 1, 1},         {kOpSingleRead, StatusSpec(1000), 1, 1},
      {kOpSingleWrite, CommSpec(-1), 1, 1},          {kOpSingleWrite, StatusSpec(1), 1, 1},
      {kOpSingleWrite, RegisterSpec(250, 0), 1, 1},  {kOpBlockWrite, RegisterSpec(1, 0), 11, 1},
      {kOpBlockWrite, RegisterSpec(1, 0), 0, 1},     {kOpBlockWrite, CommSpec(99), 2, 2},
      {kOpBlockWrite, StatusSpec(1), 10, 1},         {kOpBlockWrite, AddressSpec{1, 'X', 0, 255, 16}, 10, 1},
      // Register numbers a machine does not have, which 16 bits on the wire
      // would turn into others (70000 into 4464).
      {kOpBlockRead, RegisterSpec(1, 10000), 10, 1}, {kOpBlockRead, RegisterSpec(1, -10), 10, 1},
      {kOpBlockRead, RegisterSpec(1, 655360), 10, 1}, {kOpSingleWrite, RegisterSpec(1, 70000), 1, 1},
      {kOpSingleWrite, RegisterSpec(1, -1), 1, 1},   {kOpBlockWrite, RegisterSpec(1, 9995), 10, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(driver_.Transfer(c.operation, c.spec, c.count, data), c.result)
        << "operation " << c.operation << " machine " << c.spec.machine << " address "
        << c.spec.address << " count " << c.count;
  }
  EXPECT_EQ(FramesSent(), 0u);
  for (std::uint16_t word : data) EXPECT_EQ(word, 0);
}

// A DriverInstance that was never cold-started has no tables, so even in-range transfers answer 2.
TEST(MachineLinkStates, TransfersOnAContextWithoutTablesAnswerTwo) {
  DriverInstance driver;
  std::uint16_t data[10] = {};
  EXPECT_EQ(driver.Transfer(kOpBlockRead, RegisterSpec(1, 0), 10, data), 2);
  EXPECT_EQ(driver.Transfer(kOpSingleRead, StatusSpec(1), 1, data), 2);
  EXPECT_EQ(driver.Transfer(kOpSingleWrite, RegisterSpec(1, 0), 1, data), 2);
}

// Each instance has its own port and simulator, seeded with different values in register 0, so
// each read returning its own line's value shows the instances share neither port nor state.
TEST(MachineLinkInstances, TwoInstancesServeTheirOwnLines) {
  TestPort portA = OpenDrainedTestPort(0);
  TestPort portB = OpenDrainedTestPort(1);
  sim::Simulator lineA, lineB;
  lineA.SetRegister(1, 0, 111);
  lineB.SetRegister(1, 0, 222);
  sim::SimulatorThread serveA(lineA, std::move(portA.peer));
  sim::SimulatorThread serveB(lineB, std::move(portB.peer));
  DriverInstance a, b;
  ASSERT_EQ(a.ColdStart(portA.driverName, kTimeoutUnits), 0);
  ASSERT_EQ(b.ColdStart(portB.driverName, kTimeoutUnits), 0);
  std::uint16_t blockA[10] = {}, blockB[10] = {};
  ASSERT_EQ(a.Transfer(kOpBlockRead, RegisterSpec(1, 0), 10, blockA), 0);
  ASSERT_EQ(b.Transfer(kOpBlockRead, RegisterSpec(1, 0), 10, blockB), 0);
  EXPECT_EQ(blockA[0], 111);
  EXPECT_EQ(blockB[0], 222);
}

}  // namespace
