// The host library's session: the time-outs a baud rate calls for, the
// address grammar, and the typed outcomes of a driver session on a simulated
// line (a pseudo-terminal, or COM1-COM2 under Wine).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hostlib/address_text.h"
#include "hostlib/driver_session.h"
#include "hostlib/line_timing.h"
#include "hostlib/reply_time.h"
#include "hostlib/value_types.h"
#include "hostlog/bramel.h"
#include "hostlib/session_on_line.h"
#include "sim/simulator.h"

namespace {

using namespace hostside;

// Each row follows the rule in the comment below. At 600 baud, 36 bytes × 10 bits / 600 gives 600
// ms a frame, and 2 × 600 + 20 = 1220. At 9600 the same sum is 95, rounded up to 100. In every row
// the default is twice the least usable time-out but no less than 500, and the probe time-out is
// the least usable one plus 20 but no less than 100.
TEST(LineTiming, TheLeastUsableTimeoutCoversRequestReplyAndMargin) {
  struct Case {
    std::uint32_t baud;
    int least, exchangeDefault, probe;
  };
  // 36 bytes of ten bits each way, plus 20 ms, in whole 10 ms units.
  const Case cases[] = {
      {600, 1220, 2440, 1240},  // 600 ms a frame
      {1200, 620, 1240, 640},
      {2400, 320, 640, 340},
      {9600, 100, 500, 120},
      {19200, 60, 500, 100},
      {115200, 30, 500, 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LeastUsableTimeoutMs(c.baud), c.least) << c.baud;
    EXPECT_EQ(DefaultTimeoutMs(c.baud), c.exchangeDefault) << c.baud;
    EXPECT_EQ(ProbeTimeoutMs(c.baud), c.probe) << c.baud;
    // Rounding up to whole 10 ms units may only add time, so the least usable time-out never falls
    // below two frames on the wire plus the margin.
    EXPECT_GE(LeastUsableTimeoutMs(c.baud), 2 * FrameWireMs(c.baud) + kTimeoutMarginMs) << c.baud;
  }
  // Too slow for any time-out the driver keeps.
  EXPECT_GT(LeastUsableTimeoutMs(10), kLongestTimeoutMs);
  // At 10 baud one frame alone takes 36 s, so the least usable time-out passes the driver's
  // longest. The default must still stay within it.
  EXPECT_LE(DefaultTimeoutMs(10), kLongestTimeoutMs);
}

// Milliseconds become 10 ms units rounded up, so a single millisecond past a unit costs a whole
// unit: 11 gives 2.
TEST(LineTiming, TimeoutsRoundUpToTenMillisecondUnits) {
  EXPECT_EQ(TimeoutUnits(10), 1);
  EXPECT_EQ(TimeoutUnits(11), 2);
  EXPECT_EQ(TimeoutUnits(500), 50);
  EXPECT_EQ(TimeoutUnits(60000), 6000);
}

// A reply is near when it takes more than four fifths of the time-out. The advice suggests the
// reply divided by 0.7, rounded up to 10 ms, then held between the rate's least usable time-out
// and the driver's longest.
TEST(ReplyTimes, AReplyBeyondFourFifthsOfTheTimeoutIsNearAndGetsATimeoutThatServes) {
  struct Case {
    double replyMs;
    int timeoutMs;
    std::uint32_t baud;
    std::optional<int> suggestedMs;  // none: not near
    bool late;
  };
  // In the 172 row, 172 / 0.7 = 245.7 rounds up to 250. In the 340 row the reply exceeds the 200
  // ms time-out, so it came on a retry and is marked late. In the 9600 row, 50 / 0.7 = 71.4 would
  // round to 80, but the rate's least usable time-out is 100. In the last row, 59000 / 0.7 is
  // about 84286, which the longest kept time-out caps.
  const Case cases[] = {
      {38, 500, 19200, std::nullopt, false},
      {160, 200, 19200, std::nullopt, false},  // exactly four fifths
      {161, 200, 19200, 230, false},           // 161 / 0.7 = 230
      {172, 200, 19200, 250, false},           // 245.7, rounded up to 10 ms
      {340, 200, 19200, 490, true},            // taken on a retry
      {50, 60, 19200, 80, false},
      {50, 60, 9600, 100, false},              // never below the least usable time-out of the rate
      {1200, 1220, 600, 1720, false},          // at 600 baud the wire alone comes near the least usable one
      {59000, 60000, 19200, 60000, false},     // never above the longest the driver keeps
  };
  for (const Case& c : cases) {
    const std::optional<TimeoutAdvice> advice = AdviceFor(c.replyMs, c.timeoutMs, c.baud);
    EXPECT_EQ(NearTimeout(c.replyMs, c.timeoutMs), c.suggestedMs.has_value()) << c.replyMs << " of " << c.timeoutMs;
    ASSERT_EQ(advice.has_value(), c.suggestedMs.has_value()) << c.replyMs << " of " << c.timeoutMs;
    if (!advice) continue;
    EXPECT_EQ(advice->suggestedMs, *c.suggestedMs) << c.replyMs << " of " << c.timeoutMs;
    EXPECT_EQ(advice->late, c.late) << c.replyMs << " of " << c.timeoutMs;
    EXPECT_EQ(advice->timeoutMs, c.timeoutMs);
    // The suggestion must be long enough that the same reply would no longer be near it. For
    // example 172 is below four fifths of 250, which is 200. This holds except where the cap stops
    // the suggestion short.
    EXPECT_FALSE(NearTimeout(c.replyMs, advice->suggestedMs) && advice->suggestedMs < kLongestTimeoutMs)
        << "the suggested time-out ends the warning: " << c.replyMs;
  }
  // A register write's call makes two exchanges: a reply takes half of it.
  const ReplyTime write{344, 2, 200, 19200};
  // The call time is spread over its exchanges: 344 ms over 2 exchanges gives 172 ms a reply.
  EXPECT_DOUBLE_EQ(write.ReplyMs(), 172);
  ASSERT_TRUE(AdviceFor(write));
  EXPECT_EQ(AdviceFor(write)->suggestedMs, 250);
  // Against a 500 ms time-out, 172 ms is under the near line of 400, so there is no advice.
  EXPECT_FALSE(AdviceFor(ReplyTime{344, 2, 500, 19200}));
  // A time-out of 0 leaves nothing to be near, so no advice comes even for a quick reply.
  EXPECT_FALSE(AdviceFor(ReplyTime{10, 1, 0, 19200})) << "no time-out known, no advice";
}

// A machine's usual reply time: calls without a retry and replies measured
// on the line make its figure (the median of the recent ones); a call that
// took a retry advises only when such calls come one after another.
TEST(ReplyTimes, AdviceComesFromAMachinesUsualReplyTimeNotFromOneRetry) {
  // Each case feeds calls first and then measured replies into a fresh UsualReplyTime. Only the
  // advice at the end is checked.
  struct Case {
    const char* what;
    std::vector<double> callsMs;     // block reads of a 500 ms time-out at 19200 baud, in order
    std::vector<double> measuredMs;  // replies measured on the line after them
    std::optional<int> suggestedMs;  // none: no advice
    bool late;
  };
  // 430 / 0.7 = 614.3, rounded up to 620. In the consecutive retries case, the median of 700 and
  // 720 is 710, and 710 / 0.7 = 1014.3 gives 1020. It is late because 710 exceeds the 500 ms
  // time-out. A measured 700 gives 700 / 0.7 = 1000.
  const Case cases[] = {
      {"prompt", {38, 40, 39}, {}, std::nullopt, false},
      {"revived: silent once, then the retry answered at once", {1440}, {}, std::nullopt, false},
      {"revived, then prompt", {1440, 40, 41}, {}, std::nullopt, false},
      {"prompt, then one retry", {40, 41, 1440}, {}, std::nullopt, false},
      {"one reply near the time-out, no other", {430}, {}, 620, false},  // 430 / 0.7 = 614.3
      {"consistently near", {430, 440, 420}, {}, 620, false},
      {"near once among prompt ones", {40, 430, 41}, {}, std::nullopt, false},
      {"the recent ones count: five near after four prompt", {40, 40, 40, 40, 40, 430, 430, 430, 430, 430}, {}, 620, false},
      {"retries one after another: consistently late", {700, 720}, {}, 1020, true},  // median 710
      {"late, then prompt again", {700, 720, 40}, {}, std::nullopt, false},
      {"retries broken by a prompt one", {700, 40, 720}, {}, std::nullopt, false},
      {"measured late on the line, never read", {}, {700}, 1000, true},
      {"read on a retry and heard late after it", {720}, {700}, 1000, true},
      {"measured prompt replies outweigh one retry", {1440}, {40, 42}, std::nullopt, false},
      {"nothing yet", {}, {}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    UsualReplyTime usual;
    // Every call here is one exchange with a 500 ms time-out at 19200 baud, so its reply time
    // equals its call time.
    for (const double callMs : c.callsMs) usual.AddCall(ReplyTime{callMs, 1, 500, 19200});
    for (const double replyMs : c.measuredMs) usual.AddMeasured(replyMs, 500, 19200);
    const std::optional<TimeoutAdvice> advice = usual.Advice();
    ASSERT_EQ(advice.has_value(), c.suggestedMs.has_value()) << c.what;
    if (!advice) continue;
    EXPECT_EQ(advice->suggestedMs, *c.suggestedMs) << c.what;
    EXPECT_EQ(advice->late, c.late) << c.what;
    EXPECT_EQ(advice->timeoutMs, 500) << c.what;
  }
  // A write's call makes two exchanges: its reply time is half of it.
  UsualReplyTime write;
  // 860 ms over two exchanges counts as a 430 ms reply. That is near 500, so a single call is
  // enough for advice.
  write.AddCall(ReplyTime{860, 2, 500, 19200});
  ASSERT_TRUE(write.Advice());
  EXPECT_DOUBLE_EQ(write.Advice()->replyMs, 430);
  EXPECT_DOUBLE_EQ(*write.UsualMs(), 430);
}

// Four forms are accepted. A register is six digits, MMRRRR. A bit is eight digits, MMRRRRBB. The
// other two are a two-digit machine followed by $STAT or $COMM, read without regard to case.
// Fields that a form does not use stay 0.
TEST(AddressGrammar, ExactlyTheDocumentedFormsAreAccepted) {
  struct Accepted {
    const char* text;
    Address address;
  };
  const Accepted accepted[] = {
      {"010123", {AddressForm::kRegister, 1, 123, 0}},
      {"999999", {AddressForm::kRegister, 99, 9999, 0}},
      {"07012305", {AddressForm::kBit, 7, 123, 5}},
      {"00000015", {AddressForm::kBit, 0, 0, 15}},
      {"05$STAT", {AddressForm::kStatus, 5, 0, 0}},
      {"05$comm", {AddressForm::kCommFlag, 5, 0, 0}},
  };
  for (const Accepted& a : accepted) {
    const AddressReading reading = ReadAddressText(a.text);
    ASSERT_TRUE(reading.address) << a.text << ": " << reading.refusal;
    EXPECT_EQ(*reading.address, a.address) << a.text;
    EXPECT_EQ(reading.refusal, "") << a.text;
  }
  // Writing an address back gives its canonical text: digits unchanged and the keyword in
  // capitals.
  EXPECT_EQ(AddressText(*ReadAddressText("07012305").address), "07012305");
  EXPECT_EQ(AddressText(*ReadAddressText("05$comm").address), "05$COMM");
}

// Each refusal must contain a phrase that names the expected form. Character positions are counted
// from 1.
TEST(AddressGrammar, AnythingElseIsRefusedWithTheFormExpected) {
  struct Refused {
    const char* text;
    const char* says;
  };
  // The 7- and 9-character texts are refused by length, even though the driver itself would take
  // something from them.
  const Refused refused[] = {
      {"1500000", "has 7 characters"},       // the driver would read bit 0 of machine 15
      {"010123159", "has 9 characters"},     // the driver would read bit 15
      {"01123", "has 5 characters"},
      {"", "has 0 characters"},
      {"01012316", "bits are numbered 00 to 15"},
      {"A10123", "the character 'A' is not allowed (position 1)"},
      {"01012 ", "the character ' ' is not allowed (position 6)"},
      {"+10123", "the character '+' is not allowed"},
      {"1$STAT", "'$' stands only after a two-digit machine number"},
      {"X7$STAT", "the machine number in front of $STAT must be 00 to 99"},
      {"X7$COM", "$STAT or $COMM, nothing else"},
      {"05$STATX", "$STAT or $COMM, nothing else"},
      {"05$CO", "$STAT or $COMM, nothing else"},
      {"0501$COMM", "'$' stands only after"},
  };
  for (const Refused& r : refused) {
    const AddressReading reading = ReadAddressText(r.text);
    EXPECT_FALSE(reading.address) << r.text;
    EXPECT_NE(reading.refusal.find(r.says), std::string::npos) << '"' << r.text << "\": " << reading.refusal;
  }
}

// Three forms count as ranged. The first is MMRRRR-MMRRRR, ascending within one machine and
// inclusive of both ends. The second is a machine list before a colon and four register digits,
// expanded machine by machine in list order. The third is MM:RRRR-RRRR.
TEST(AddressLists, RangesAndMachineListsExpandToTheirRegisters) {
  struct Case {
    const char* text;
    std::vector<std::string> addresses;
  };
  const Case cases[] = {
      {"010128-010131", {"010128", "010129", "010130", "010131"}},
      {"010120-010120", {"010120"}},
      {"01-03,07:0120", {"010120", "020120", "030120", "070120"}},
      {"05:0009-0010", {"050009", "050010"}},
  };
  for (const Case& c : cases) {
    const AddressListReading list = ReadAddressList(c.text);
    EXPECT_TRUE(list.ranged) << c.text;
    std::vector<std::string> texts;
    for (const Address& address : list.addresses) texts.push_back(AddressText(address));
    EXPECT_EQ(texts, c.addresses) << c.text << ": " << list.refusal;
  }
  // A single address is read as a list of one, not as a range.
  const AddressListReading single = ReadAddressList("010120");
  EXPECT_FALSE(single.ranged);
  ASSERT_EQ(single.addresses.size(), 1u);
  // A refused list yields no addresses at all, and a refusal text names the rule that was broken.
  const std::pair<const char*, const char*> refused[] = {
      {"010131-010128", "from the lower register"},
      {"010120-020120", "within one machine"},
      {"01$STAT-010120", "both ends of a range are MMRRRR"},
      {"1-3:0120", "\"1-3\" is no machine number"},
      {"05-03:0120", "\"05-03\" is no machine number"},
      {"01:120", "four register digits"},
  };
  for (const auto& [text, says] : refused) {
    const AddressListReading list = ReadAddressList(text);
    EXPECT_TRUE(list.addresses.empty()) << text;
    EXPECT_NE(list.refusal.find(says), std::string::npos) << text << ": " << list.refusal;
  }
}

// Two-register types join their words in the order given. With the high word first, 0x0001 then
// 0x1170 gives 0x00011170 = 70000. 0xFFFE then 0xEDA0 read as signed gives -70240. Scaling
// multiplies and then adds: 1001 × 0.1 − 100 = 0.1, and 0xFFF6 (−10) × 0.5 = −5.
TEST(ValueTypes, WordsReadAsEachTypeAndOrder) {
  struct Case {
    const char* type;
    WordOrder order;
    std::vector<std::uint16_t> words;
    Scaling scaling;
    const char* shown;
  };
  const Case cases[] = {
      {"u16", WordOrder::kHighFirst, {0xFFFF}, {}, "65535"},
      {"i16", WordOrder::kHighFirst, {0xFFFF}, {}, "-1"},
      {"hex", WordOrder::kHighFirst, {0x1F40}, {}, "0x1F40"},
      {"bin", WordOrder::kHighFirst, {0x1F40}, {}, "0001 1111 0100 0000"},
      {"u32", WordOrder::kHighFirst, {0x0001, 0x1170}, {}, "70000"},
      {"u32", WordOrder::kLowFirst, {0x1170, 0x0001}, {}, "70000"},
      {"u32", WordOrder::kHighFirst, {0xFFFF, 0xFFFF}, {}, "4294967295"},
      {"i32", WordOrder::kHighFirst, {0xFFFE, 0xEDA0}, {}, "-70240"},
      {"f32", WordOrder::kHighFirst, {0x3FC0, 0x0000}, {}, "1.5"},
      {"f32", WordOrder::kLowFirst, {0x0000, 0xC0A0}, {}, "-5"},
      {"u16", WordOrder::kHighFirst, {1001}, {0.1, -100}, "0.1"},
      {"i16", WordOrder::kHighFirst, {0xFFF6}, {0.5, 0}, "-5"},
  };
  for (const Case& c : cases) {
    const std::optional<ValueType> type = ValueTypeNamed(c.type);
    ASSERT_TRUE(type) << c.type;
    // Each case supplies exactly as many words as its type takes registers: one for 16-bit types,
    // two for 32-bit types.
    ASSERT_EQ(c.words.size(), static_cast<std::size_t>(RegistersOf(*type))) << c.type;
    const TypedValue value = Interpret(*type, c.order, c.words, c.scaling);
    EXPECT_EQ(value.text, c.shown) << c.type;
    // Only hex and bin carry no number: they are shown as text alone.
    EXPECT_EQ(value.number.has_value(), std::string(c.type) != "hex" && std::string(c.type) != "bin") << c.type;
  }
  // Names outside the known sets give no type or order rather than a default.
  EXPECT_EQ(ValueTypeNamed("u64"), std::nullopt);
  EXPECT_EQ(WordOrderNamed("lo-hi"), WordOrder::kLowFirst);
  EXPECT_EQ(WordOrderNamed("little"), std::nullopt);
}

// The fixture gave machine 04 register 10 = 1234 and status 0x0404. Machine 01 is present but has
// not been asked yet, so its status word still reads 0xFFFF.
TEST_F(SessionOnLine, ABlockReadGivesTheValuesAndTheStatusWord) {
  const BlockRead read = session_.ReadBlock(4, 10);
  EXPECT_EQ(read.outcome, Outcome::kDone);
  EXPECT_TRUE(read.exchanged);
  ASSERT_TRUE(AnsweredIn(read));
  // The reply time records the time-out that was in force, so advice can be judged against it.
  EXPECT_EQ(AnsweredIn(read)->timeoutMs, kTimeoutMs) << "the time-out in force goes with the time";
  EXPECT_EQ(AnsweredIn(read)->exchanges, 1);
  EXPECT_EQ(read.values[0], 1234);
  EXPECT_EQ(session_.StatusWord(4), 0x0404);
  EXPECT_EQ(session_.StatusWord(1), 0xFFFF) << "no reply from machine 01 yet";
}

// Machine 09 is absent from the simulator. Three attempts of 100 ms each take at least 270 ms,
// with 0.9 leaving room for timer slack.
TEST_F(SessionOnLine, SilenceThenDisabledWithoutAnExchange) {
  const BlockRead silent = session_.ReadBlock(9, 0);
  EXPECT_EQ(silent.outcome, Outcome::kNoAnswer);
  EXPECT_TRUE(silent.exchanged);
  ASSERT_TRUE(silent.replyTime);
  EXPECT_GE(silent.replyTime->callMs, 3 * kTimeoutMs * 0.9) << "three attempts of one time-out each";
  EXPECT_FALSE(AnsweredIn(silent)) << "a silent machine's time is no reply's";
  // After the silence the driver sets the machine's comm flag. The next read is refused from that
  // flag without touching the line.
  EXPECT_NE(session_.CommFlag(9).value_or(0), 0) << "the driver disabled the silent machine";
  simulator_.ClearTrace();
  const auto asked = std::chrono::system_clock::now();
  const BlockRead refused = session_.ReadBlock(9, 0);
  EXPECT_EQ(refused.outcome, Outcome::kDisabled);
  EXPECT_GE(refused.readAt, asked) << "a refused read is stamped with the refusal's time";
  EXPECT_FALSE(refused.exchanged);
  EXPECT_FALSE(refused.replyTime);
  EXPECT_TRUE(simulator_.ReceivedFrames().empty()) << "nothing went on the line";
  // Enabling clears the flag back to 0, so later reads of machine 09 go on the line again.
  ASSERT_TRUE(session_.Enable(9));
  EXPECT_EQ(session_.CommFlag(9), 0);
}

// The log library is the process's; a call takes the lines logged on its
// own thread, never those of another instance's call on another thread.
TEST_F(SessionOnLine, ACallTakesTheLogLinesOfItsOwnThreadAlone) {
  // The other thread's line is logged and its thread joined before the call, so the line is
  // already in the process log when the session collects its own.
  std::thread([] { err(2, "another instance's line"); }).join();
  session_.ReadBlock(9, 0);  // silent: the driver logs that it disabled the machine
  ASSERT_FALSE(session_.lastLog().empty());
  for (const LogLine& line : session_.lastLog()) {
    EXPECT_EQ(line.text.find("another instance"), std::string::npos) << line.text;
  }
  // Each call replaces the collected lines, so an answered read leaves the log empty even after a
  // logging call.
  ASSERT_EQ(session_.ReadBlock(4, 10).outcome, Outcome::kDone);
  EXPECT_TRUE(session_.lastLog().empty()) << "an answered read logs nothing";
}

// Timing belongs in benchmarks; here only which side of the rule a reply
// falls on, with the slow machine far on its side: a late reply taken on a
// retry is near the time-out too.
TEST_F(SessionOnLine, ASlowMachinesRepliesComeNearTheTimeoutAndAPromptOnesDoNot) {
  // A 90 ms delay against the fixture's 100 ms time-out is beyond the near line of 80 ms.
  sim::MachineFaults slow;
  slow.replyDelayMs = 90;
  simulator_.SetFaults(4, slow);
  const BlockRead slowRead = session_.ReadBlock(4, 0);
  ASSERT_EQ(slowRead.outcome, Outcome::kDone);
  ASSERT_TRUE(AnsweredIn(slowRead));
  const std::optional<TimeoutAdvice> advice = AdviceFor(*AnsweredIn(slowRead));
  ASSERT_TRUE(advice) << AnsweredIn(slowRead)->callMs << " ms";
  EXPECT_GT(advice->suggestedMs, kTimeoutMs);
  // A write makes two exchanges. The delay falls on each reply, so the write comes near the
  // time-out as well.
  const WriteResult slowWrite = session_.WriteRegisters(4, 5, seven_);
  ASSERT_TRUE(AnsweredIn(slowWrite));
  EXPECT_EQ(AnsweredIn(slowWrite)->exchanges, 2);
  EXPECT_TRUE(AdviceFor(*AnsweredIn(slowWrite))) << AnsweredIn(slowWrite)->callMs << " ms for two exchanges";

  // Machine 01 has no delay, so its reply stays well under four fifths of the time-out.
  const BlockRead prompt = session_.ReadBlock(1, 0);
  ASSERT_EQ(prompt.outcome, Outcome::kDone);
  EXPECT_FALSE(AdviceFor(*AnsweredIn(prompt))) << AnsweredIn(prompt)->callMs << " ms";
}

// A bad checksum is a reply, not silence. The read ends as a bad reply and the machine's comm flag
// stays 0.
TEST_F(SessionOnLine, CorruptRepliesAreABadReplyAndDoNotDisable) {
  sim::MachineFaults faults;
  faults.badChecksumReplies = 3;
  simulator_.SetFaults(1, faults);
  EXPECT_EQ(session_.ReadBlock(1, 0).outcome, Outcome::kBadReply);
  EXPECT_EQ(session_.CommFlag(1), 0);
}

// The script answers the first frame and then stays silent three times. The register list is
// acknowledged, but the values frame gets no reply on any attempt.
TEST_F(SessionOnLine, AWriteFailingInItsSecondPhaseMayHaveReachedTheMachine) {
  // The register list is answered, the values request stored but never answered.
  simulator_.Script(4, {{}, {sim::ReplyFault::kSilent}, {sim::ReplyFault::kSilent}, {sim::ReplyFault::kSilent}});
  const WriteResult write = session_.WriteRegisters(4, 0, seven_);
  EXPECT_EQ(write.outcome, Outcome::kNoAnswer);
  EXPECT_TRUE(write.mayHaveReached);
  // The simulator stored the values even though it never answered, which is why the result reports
  // that they may have reached the machine.
  EXPECT_EQ(simulator_.Register(4, 0), 7) << "the values did reach the machine";
  const BlockRead readBack = session_.ReadBlock(4, 0);
  ASSERT_EQ(readBack.outcome, Outcome::kDone);
  EXPECT_EQ(readBack.values[0], 7);
}

// Each write here goes to machine 04. The fixture made it present and gave it no faults until a
// register is made read-only.
TEST_F(SessionOnLine, WritesOfRegistersAndFlagsHaveTypedOutcomes) {
  EXPECT_EQ(session_.WriteRegisters(4, 5, seven_).outcome, Outcome::kDone);
  EXPECT_EQ(simulator_.Register(4, 5), 7);
  const std::uint16_t block[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(session_.WriteRegisters(4, 20, block).outcome, Outcome::kDone);
  EXPECT_EQ(simulator_.Register(4, 29), 10);
  // With register 30 read-only, the machine refuses the write. The outcome cannot say which of the
  // two exchanges failed.
  simulator_.SetReadOnly(4, 30, true);
  const WriteResult refused = session_.WriteRegisters(4, 30, seven_);
  EXPECT_EQ(refused.outcome, Outcome::kNotAcknowledged);
  EXPECT_TRUE(refused.mayHaveReached) << "a host cannot tell the phase that failed";
  const std::uint16_t three = 3;
  const std::uint16_t flags[3] = {1, 2, 3};
  // Three flags starting at 97 cover machines 97 to 99. Starting at 98 would need a machine 100,
  // so that whole call is refused.
  EXPECT_EQ(session_.SetCommFlags(97, flags), Outcome::kDone);
  EXPECT_EQ(session_.CommFlag(99), 3);
  EXPECT_EQ(session_.SetCommFlags(98, flags), Outcome::kRefused) << "runs past machine 99";
  EXPECT_EQ(session_.SetCommFlags(100, std::span<const std::uint16_t>(&three, 1)), Outcome::kRefused);
  // Machine numbers run 0 to 99 only: asking for 100 gives no flag rather than a value.
  EXPECT_EQ(session_.CommFlag(100), std::nullopt);
}

}  // namespace
