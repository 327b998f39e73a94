// The host rules every program shares: tags and their values, the read plan,
// line settings by name, and, on a simulated line, planned reads and writes
// with their read-back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "hostlib/address_rules.h"
#include "hostlib/checked_write.h"
#include "hostlib/line_parameters.h"
#include "hostlib/machine_health.h"
#include "hostlib/read_plan.h"
#include "hostlib/session_on_line.h"
#include "hostlib/tag.h"
#include "hostlib/tag_value.h"

namespace {

using namespace hostside;

// Gives a plain tag of the value type: high word first, scale 1 and offset 0 unless given.
Tag MakeTag(ValueType type, WordOrder order = WordOrder::kHighFirst, double scale = 1, double offset = 0) {
  Tag tag;
  tag.type = type;
  tag.wordOrder = order;
  tag.scaling = Scaling{scale, offset};
  return tag;
}

// The address text is parsed and dereferenced without a check, so only valid addresses may be
// passed.
Tag TagAt(const std::string& address, ValueType type = ValueType::kU16) {
  Tag tag = MakeTag(type);
  tag.addressText = address;
  tag.address = *ReadAddressText(address).address;
  return tag;
}

TEST(TagValue, EachTypeDecodesAndEncodesBothWays) {
  struct Case {
    Tag tag;
    std::vector<std::uint16_t> words;
    double value;
  };
  // Worked values: 600 × 0.1 − 40 = 20; 0x0001, 0x0002 high first is 65536 + 2 = 65538; 0xFFFFFFFB
  // is −5, and × 0.5 gives −2.5; 0x3FC00000 is 1.5 as an IEEE float.
  const Case cases[] = {
      {MakeTag(ValueType::kU16), {0xFFFF}, 65535},
      {MakeTag(ValueType::kI16), {0xFFFF}, -1},
      {MakeTag(ValueType::kI16, WordOrder::kHighFirst, 0.1, -40), {600}, 20},
      {MakeTag(ValueType::kU32), {0x0001, 0x0002}, 65538},
      {MakeTag(ValueType::kU32, WordOrder::kLowFirst), {0x0002, 0x0001}, 65538},
      {MakeTag(ValueType::kI32), {0xFFFF, 0xFFFE}, -2},
      {MakeTag(ValueType::kI32, WordOrder::kHighFirst, 0.5), {0xFFFF, 0xFFFB}, -2.5},
      {MakeTag(ValueType::kF32), {0x3FC0, 0x0000}, 1.5},
      {MakeTag(ValueType::kF32, WordOrder::kLowFirst), {0x0000, 0x3FC0}, 1.5},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(DecodeTag(c.tag, c.words), c.value) << c.tag.TypeName();
    // Encoding the value must give back the very same words, so each case checks the round trip.
    const Encoding encoding = EncodeTag(c.tag, c.value);
    EXPECT_EQ(encoding.words, c.words) << c.tag.TypeName() << ": " << encoding.refusal;
  }
}

TEST(TagValue, ABitTagIsItsBitOfTheWord) {
  const struct {
    const char* address;
    std::uint16_t word;
    double value;
  } cases[] = {{"01000003", 0x0008, 1}, {"01000003", 0xFFF7, 0}, {"01000015", 0x8000, 1}, {"01000000", 0xFFFE, 0}};
  for (const auto& c : cases) {
    const Tag tag = TagAt(c.address);
    // Though made as U16, a tag with a bit address is named a bit.
    EXPECT_EQ(tag.TypeName(), "bit");
    EXPECT_EQ(DecodeTag(tag, std::vector<std::uint16_t>{c.word}), c.value) << c.address << " of " << c.word;
  }
}

TEST(TagValue, ValuesOutsideTheTypeOrBetweenItsStepsAreRefused) {
  const struct {
    Tag tag;
    double value;
  } refused[] = {
      {MakeTag(ValueType::kU16), 65536},        {MakeTag(ValueType::kU16), -1},
      {MakeTag(ValueType::kI16), 32768},        {MakeTag(ValueType::kU16), 1.5},
      {MakeTag(ValueType::kU32), 4294967296.0}, {MakeTag(ValueType::kI32), -2147483649.0},
      {MakeTag(ValueType::kF32), 1e39},         {MakeTag(ValueType::kU16), NAN},
      {MakeTag(ValueType::kU16), INFINITY},     {MakeTag(ValueType::kI16, WordOrder::kHighFirst, 0.1, -40), 20.05},
      {MakeTag(ValueType::kF32, WordOrder::kHighFirst, 1e-300), 1},
  };
  // 20.05 with scale 0.1 and offset −40 needs raw 600.5, between steps. A scale of 1e-300 turns 1
  // into 1e300, beyond a 32-bit float, as 1e39 is.
  for (const auto& c : refused) {
    const Encoding encoding = EncodeTag(c.tag, c.value);
    // A refusal leaves the words empty and says why in refusal.
    EXPECT_TRUE(encoding.words.empty()) << c.tag.TypeName() << " " << c.value;
    EXPECT_FALSE(encoding.refusal.empty());
  }
}

// A disabled machine is retried at the host's interval and stays disabled
// until it answers; the line's return has every one retried at once.
TEST(MachineHealth, ADisabledMachineIsRetriedAtItsIntervalUntilItAnswers) {
  using namespace std::chrono_literals;
  // A default time point is the clock's epoch; only the offsets from it matter here.
  const MachineHealth::Clock::time_point start{};
  MachineHealth health;
  EXPECT_FALSE(health.seen());
  EXPECT_FALSE(health.RetryDue(start + 1h)) << "a machine never disabled is never retried";
  health.Answered();
  // Disable reports true only on the first call; a second call keeps the first start time.
  ASSERT_TRUE(health.Disable(start, 10s));
  EXPECT_FALSE(health.Disable(start + 5s, 10s)) << "disabled already: the first time stands";
  EXPECT_EQ(health.disabledSince(), start);
  EXPECT_FALSE(health.RetryDue(start + 9s));
  EXPECT_TRUE(health.RetryDue(start + 10s));
  // Retried restarts the interval from the retry, so the next retry falls due at 20s and 19s is
  // too early.
  health.Retried(start + 10s, 10s);
  EXPECT_TRUE(health.disabled()) << "a retry not yet answered leaves it disabled";
  EXPECT_FALSE(health.RetryDue(start + 19s));
  // RetryNow makes a retry due at once, ahead of the interval.
  health.RetryNow(start + 12s);
  EXPECT_TRUE(health.RetryDue(start + 12s));
  // Only an answer lifts the disabled state and stops the retries.
  health.Answered();
  EXPECT_FALSE(health.disabled());
  EXPECT_TRUE(health.seen());
  EXPECT_FALSE(health.RetryDue(start + 1h));
}

TEST(AddressRules, WhatTheDriversParsersAndWritesRefuseIsSaid) {
  struct Case {
    const char* text;
    std::int32_t dataType;
    std::optional<std::int32_t> blockCount;
    const char* parseRefusal;  // "": accepted
  };
  // An address is a two-digit machine, then the register. A block of 10 must start at a multiple
  // of 10. 98$COMM over 2 machines reaches 99; over 3 it would pass it.
  const Case parses[] = {
      {"010120", 0, 10, ""},
      {"010123", 0, 10, "a multiple of 10, e.g. 010120"},
      {"010120", 0, 5, "exactly 10 registers"},
      {"01012303", 6, std::nullopt, ""},
      {"01012303", 0, std::nullopt, "only in a single address of data type 6"},
      {"010123", 6, std::nullopt, "data type 6 names a bit"},
      {"01$STAT", 2, std::nullopt, "data types 0 and 1 only"},
      {"01$STAT", 0, 1, "$STAT has no block form"},
      {"98$COMM", 0, 2, ""},
      {"98$COMM", 0, 3, "run past machine 99"},
  };
  for (const Case& c : parses) {
    const std::string refusal = DriverParseRefusal(*ReadAddressText(c.text).address, c.dataType, c.blockCount);
    // An empty expected text matches any refusal under find, so this line is what tells accepted
    // cases from refused ones.
    EXPECT_EQ(refusal.empty(), std::string(c.parseRefusal).empty()) << c.text << ": " << refusal;
    EXPECT_NE(refusal.find(c.parseRefusal), std::string::npos) << c.text << ": " << refusal;
  }
  const struct {
    const char* text;
    std::size_t values;
    const char* refusal;
  } writes[] = {
      {"010123", 1, ""},          {"010120", 10, ""},
      {"010123", 10, "a multiple of 10, e.g. 010120"},
      {"01$stat", 1, "\"01$stat\" is the driver's record"},
      {"01012303", 1, "a single bit cannot be written"},
      {"97$COMM", 3, ""},         {"97$COMM", 4, "run past machine 99"},
  };
  // 10 values starting off a multiple of 10 are refused. 97$COMM takes 3 values, up to machine 99,
  // but not 4.
  for (const auto& c : writes) {
    const std::string refusal = WriteRefusal(*ReadAddressText(c.text).address, c.text, c.values);
    EXPECT_EQ(refusal.empty(), std::string(c.refusal).empty()) << c.text << ": " << refusal;
    EXPECT_NE(refusal.find(c.refusal), std::string::npos) << c.text << ": " << refusal;
  }
}

TEST(ReadPlan, TheFewestBlocksServeEveryTagAMachinesBlocksTogether) {
  struct Case {
    const char* what;
    std::vector<Tag> tags;
    std::vector<BlockRef> blocks;
  };
  // Blocks are 10 registers starting at a multiple of 10. A 32-bit tag at 129 also needs register
  // 130 and so block 130, while one at 124 ends at 125, inside block 120.
  const Case cases[] = {
      {"one block serves registers and bits in it", {TagAt("010120"), TagAt("01012103"), TagAt("010129")}, {{1, 120}}},
      {"a 32-bit tag across a block's end needs both blocks", {TagAt("010129", ValueType::kU32)}, {{1, 120}, {1, 130}}},
      {"a 32-bit tag inside a block needs one", {TagAt("010124", ValueType::kF32)}, {{1, 120}}},
      {"a block wanted twice is read once",
       {TagAt("020005"), TagAt("010129", ValueType::kI32), TagAt("010130"), TagAt("02000415"), TagAt("020005")},
       {{2, 0}, {1, 120}, {1, 130}}},
      {"machines as first named, a machine's blocks together in register order",
       {TagAt("030000"), TagAt("010500"), TagAt("039990"), TagAt("010010")},
       {{3, 0}, {3, 9990}, {1, 10}, {1, 500}}},
  };
  for (const Case& c : cases) {
    ReadPlan plan;
    for (const Tag& tag : c.tags) plan.Add(tag);
    // Machines come in the order first named, each machine's blocks together and ascending, and a
    // duplicate block is read once.
    EXPECT_EQ(plan.blocks(), c.blocks) << c.what;
    EXPECT_EQ(plan.size(), c.blocks.size()) << c.what;
  }
}

TEST(LineSettings, NamesAndCodesRoundTrip) {
  // Parity codes 0 to 4 and stop-bit codes 0 to 2 go to names and back.
  for (std::uint16_t code = 0; code < 5; ++code) EXPECT_EQ(ParityCode(ParityName(code)), code) << code;
  for (std::uint16_t code = 0; code < 3; ++code) EXPECT_EQ(StopBitsCode(StopBitsName(code)), code) << code;
  const std::pair<const char*, std::uint16_t> parities[] = {{"none", 0}, {"odd", 1}, {"even", 2}, {"mark", 3}, {"space", 4}};
  for (const auto& [name, code] : parities) EXPECT_EQ(ParityCode(name), code) << name;
  EXPECT_EQ(ParityNames(), "none, odd, even, mark, space");
  EXPECT_EQ(StopBitsNames(), "1, 1.5, 2");
  // Names are matched exactly, so upper case is refused.
  EXPECT_EQ(ParityCode("EVEN"), std::nullopt);
  EXPECT_EQ(StopBitsCode("3"), std::nullopt);
  EXPECT_EQ(ParityName(7), "code 7");
  EXPECT_EQ(DescribeLine(kDefaultLine), "19200 baud 8N1");
  // DescribeLine writes rate, data bits, parity letter and stop bits. The third field is the
  // stop-bit code and the fourth the parity code, so {19200, 8, 1, 0} is 8N1.5.
  EXPECT_EQ(DescribeLine(LineParameters{9600, 7, 2, 2}), "9600 baud 7E2");
  EXPECT_EQ(DescribeLine(LineParameters{19200, 8, 1, 0}), "19200 baud 8N1.5");
}

TEST_F(SessionOnLine, PlannedReadsGiveEachTagItsValueAndTime) {
  // Registers 19 and 20 lie in blocks 10 and 20, so the U32 tag reads 0x00010002 = 65538 across
  // two blocks. Register 13 holds 4, which sets bit 2.
  simulator_.SetRegister(4, 19, 0x0001);
  simulator_.SetRegister(4, 20, 0x0002);
  simulator_.SetRegister(4, 13, 0x0004);
  const Tag across = TagAt("040019", ValueType::kU32);
  const Tag bit = TagAt("04001302");
  const Tag silent = TagAt("090000");
  ReadPlan plan;
  for (const Tag* tag : {&across, &bit, &silent}) plan.Add(*tag);
  const auto before = std::chrono::system_clock::now();
  // Three blocks are read: 4/10, 4/20 and 9/0. Machine 9 gives no answer, which its tag's reading
  // carries with no value.
  const BlockReads reads = ReadBlocks(session_, plan);
  ASSERT_EQ(reads.size(), 3u);
  const std::optional<TagReading> value = ReadingOf(across, reads);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->value, 65538.0);
  EXPECT_GE(value->readAt, before);
  EXPECT_EQ(ReadingOf(bit, reads)->value, 1.0);
  const std::optional<TagReading> failed = ReadingOf(silent, reads);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->outcome, Outcome::kNoAnswer);
  EXPECT_FALSE(failed->value);
  EXPECT_FALSE(ReadingOf(TagAt("040100"), reads)) << "a block not read gives no reading";
}

TEST_F(SessionOnLine, ReadsStopBeforeTheNextExchangeWhenAsked) {
  ReadPlan plan;
  for (int block = 0; block < 50; block += 10) plan.Add(BlockRef{4, block});
  int asked = 0;
  // The stop check runs before each exchange and says stop on its third call, after two blocks, so
  // only two frames go out.
  const BlockReads reads = ReadBlocks(session_, plan, [&asked] { return ++asked > 2; });
  EXPECT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads.count(BlockRef{4, 0}) + reads.count(BlockRef{4, 10}), 2u) << "the plan's first blocks";
  EXPECT_EQ(simulator_.ReceivedFrames().size(), 2u) << "nothing went on the line after the stop";
}

TEST_F(SessionOnLine, AVerifiedWriteReadsBackWhatTheMachineHolds) {
  const std::uint16_t words[2] = {0x0001, 0x0002};
  // Registers 29 and 30 lie in blocks 20 and 30, so the read-back takes two reads.
  const CheckedWrite write = WriteRegistersWithReadBack(session_, 4, 29, words, true);
  EXPECT_TRUE(write.done());
  EXPECT_EQ(write.writes.size(), 2u) << "two registers are written one by one";
  EXPECT_TRUE(write.checked);
  EXPECT_EQ(write.readBack.words, (std::vector<std::uint16_t>{1, 2}));
  EXPECT_EQ(write.readBack.reads.size(), 2u) << "they lie in two blocks";
  ASSERT_TRUE(write.SlowestAnswer());

  // Unverified, a write that succeeded is not read back.
  const CheckedWrite unverified = WriteRegistersWithReadBack(session_, 4, 5, seven_, false);
  EXPECT_TRUE(unverified.done());
  EXPECT_FALSE(unverified.checked);
  EXPECT_TRUE(unverified.readBack.reads.empty());
}

// The write is answered; the read-back meets silence in all its attempts.
TEST_F(SessionOnLine, AReadBackOfASilentMachineLeavesItsCommFlagAsItWas) {
  using sim::ReplyFault;
  // Machine 4 replies normally twice, then is silent three times, so the write is answered and the
  // read-back's attempts meet silence.
  simulator_.Script(4, {{}, {}, {ReplyFault::kSilent}, {ReplyFault::kSilent}, {ReplyFault::kSilent}});
  const CheckedWrite write = WriteRegistersWithReadBack(session_, 4, 5, seven_, true);
  EXPECT_TRUE(write.done());
  EXPECT_TRUE(write.checked);
  EXPECT_FALSE(write.readBack.words);
  ASSERT_EQ(write.readBack.reads.size(), 1u);
  EXPECT_EQ(write.readBack.reads[0].outcome, Outcome::kNoAnswer);
  // A comm flag of 0 means enabled, as the next test's flag of 1 disables the machine.
  EXPECT_EQ(session_.CommFlag(4), 0) << "the read-back disabled the machine";
  EXPECT_EQ(session_.ReadBlock(4, 0).outcome, Outcome::kDone) << "the machine is served as before";
}

TEST_F(SessionOnLine, AFailedWriteThatMayHaveReachedTheMachineIsReadBackEvenUnverified) {
  using sim::ReplyFault;
  // One answered reply, then silence. The write goes unanswered but may have reached the machine,
  // which is enough to read it back even unverified.
  simulator_.Script(4, {{}, {ReplyFault::kSilent}, {ReplyFault::kSilent}, {ReplyFault::kSilent}});
  const CheckedWrite write = WriteRegistersWithReadBack(session_, 4, 0, seven_, false);
  EXPECT_EQ(write.result.outcome, Outcome::kNoAnswer);
  EXPECT_TRUE(write.result.mayHaveReached);
  EXPECT_TRUE(write.checked);
  EXPECT_EQ(write.readBack.words, (std::vector<std::uint16_t>{7})) << "the values did reach the machine";
}

// The driver writes whatever the flag; a read of a disabled machine sends nothing.
TEST_F(SessionOnLine, AReadBackOfADisabledMachineSendsNothingAndLeavesItDisabled) {
  // A comm flag of 1 disables machine 4. The write still goes out, but the read-back is refused
  // before any exchange.
  const std::uint16_t disabled = 1;
  ASSERT_EQ(session_.SetCommFlags(4, std::span(&disabled, 1)), Outcome::kDone);
  const CheckedWrite write = WriteRegistersWithReadBack(session_, 4, 0, seven_, true);
  EXPECT_TRUE(write.checked);
  ASSERT_EQ(write.readBack.reads.size(), 1u);
  EXPECT_EQ(write.readBack.reads[0].outcome, Outcome::kDisabled);
  EXPECT_FALSE(write.readBack.reads[0].exchanged);
  EXPECT_FALSE(write.readBack.words);
  EXPECT_EQ(session_.CommFlag(4), 1);
}

}  // namespace
