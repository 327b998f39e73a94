// The rules by which a reply is told to be its request's own, case by case:
// what the ledger knows of the machines and which replies are owed, against
// what the reply carries where the request had the machine's and the block's
// numbers.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "protocol/reply_origin.h"

namespace {

using namespace std::chrono_literals;

// Late-reply horizon handed to OweReplies and OriginOf; a line that did not just open is set to
// have opened 2 × 1000 = 2000 ms before now, past it.
constexpr auto kHorizon = 1000ms;

Frame BlockReadRequest(std::uint16_t machine, std::uint16_t block) {
  Frame request{};
  BuildRequest(request, machine, kCodeBlockRead, kCodeReply, block, nullptr, 0);
  return request;
}

// Built by the request builder and then marked as a reply, so the slots where a request has its
// machine and block numbers hold what the reply carries; BlockReadReply(9, 2) answers a read of
// block 2 but names machine 9.
Frame BlockReadReply(std::uint16_t carriedNumber, std::uint16_t carriedBlock) {
  Frame reply{};
  BuildRequest(reply, carriedNumber, kCodeBlockRead, kCodeReply, carriedBlock, nullptr, 0);
  reply[kMarkOffset] = kReplyMark;
  return reply;
}

// A block read whose replies the ledger is told are still owed, by machine number and block.
struct Owed {
  int machine;
  std::uint16_t block;
};

// What the ledger is preset to know of one machine before a reply is judged: how it carries its
// number, the fixed word it carries, and whether it echoes the block.
struct Known {
  int machine;
  NumberMark number;
  std::uint16_t fixedWord;
  BlockMark block;
};

struct OriginCase {
  const char* name;
  std::vector<Known> known;
  std::vector<Owed> owed;
  bool lineJustOpened;
  std::uint16_t asked;          // the machine asked, for block 2
  std::uint16_t carriedNumber;
  std::uint16_t carriedBlock;
  Origin expected;
};

class OriginOfReply : public testing::TestWithParam<OriginCase> {};

TEST_P(OriginOfReply, Is) {
  const OriginCase& c = GetParam();
  const auto now = LedgerClock::now();
  ReplyLedger ledger;
  // Opening the line now models the moments right after a start; otherwise the opening lies 2000
  // ms back, beyond the 1000 ms horizon.
  ledger.lineOpenedAt = c.lineJustOpened ? now : now - 2 * kHorizon;
  for (const Known& known : c.known) {
    // Entries are made by machine number, so each Known sets the marks of that machine alone.
    MachineReplies& machine = ledger.machines[known.machine];
    machine.number = known.number;
    machine.fixedWord = known.fixedWord;
    machine.block = known.block;
  }
  for (const Owed& owed : c.owed) {
    // Each owed read counts three replies sent 100 ms before now, well inside the 1000 ms horizon,
    // so they are still outstanding when the reply is judged.
    OweReplies(ledger, BlockReadRequest(static_cast<std::uint16_t>(owed.machine), owed.block), 3, false,
               now - 100ms, kHorizon);
  }
  // The request always asks block 2 of c.asked; e.g. EchoingMachineNamingAnotherBlock asks machine
  // 5 for block 2 and gets a reply carrying 5 and 3, and with machine 5 known to echo, expects
  // kNotItsOwn.
  EXPECT_EQ(OriginOf(ledger, BlockReadRequest(c.asked, 2), BlockReadReply(c.carriedNumber, c.carriedBlock), kHorizon, now),
            c.expected);
}

constexpr auto kUnknown = NumberMark::kUnknown;
constexpr auto kOwn = NumberMark::kOwnNumber;
constexpr auto kFixed = NumberMark::kFixedWord;
constexpr auto kEchoed = BlockMark::kEchoed;
constexpr auto kNotEchoed = BlockMark::kNotEchoed;
constexpr auto kBlockUnknown = BlockMark::kUnknown;

INSTANTIATE_TEST_SUITE_P(
    Cases, OriginOfReply,
    testing::Values(
        OriginCase{"FirstReplyNamingTheMachine", {}, {}, true, 5, 5, 2, Origin::kOwn},
        OriginCase{"FirstReplyNamingAnotherRightAfterTheStart", {}, {}, true, 5, 9, 2, Origin::kUnsure},
        OriginCase{"FirstSightOfAFixedWordOnAQuietLine", {}, {}, false, 5, 0, 0, Origin::kOwn},
        OriginCase{"FirstSightOfAFixedWordWhileAnotherOwes", {}, {{7, 1}}, false, 5, 0, 0, Origin::kUnsure},
        OriginCase{"EchoingMachineNamingAnother", {{5, kOwn, 0, kEchoed}}, {}, false, 5, 9, 2, Origin::kNotItsOwn},
        OriginCase{"EchoingMachineWhileAnUnknownOwes", {{5, kOwn, 0, kEchoed}}, {{7, 1}}, false, 5, 5, 2, Origin::kOwn},
        OriginCase{"EchoingMachineNamingAnotherBlock", {{5, kOwn, 0, kEchoed}}, {}, false, 5, 5, 3,
                   Origin::kNotItsOwn},
        OriginCase{"FixedWordWhileAnEchoingMachineOwes", {{5, kFixed, 0, kNotEchoed}, {7, kOwn, 0, kEchoed}}, {{7, 1}},
                   false, 5, 0, 0, Origin::kOwn},
        OriginCase{"FixedWordWhileAnUnknownOwes", {{5, kFixed, 0, kNotEchoed}}, {{7, 1}}, false, 5, 0, 0,
                   Origin::kUnsure},
        OriginCase{"FixedWordThatIsTheNumberOfAnOwingMachine", {{5, kFixed, 7, kNotEchoed}, {7, kOwn, 0, kEchoed}},
                   {{7, 1}}, false, 5, 7, 7, Origin::kUnsure},
        OriginCase{"OwnNumberThatAnOwingMachineCarries", {{0, kOwn, 0, kEchoed}, {4, kFixed, 0, kNotEchoed}}, {{4, 1}},
                   false, 0, 0, 2, Origin::kUnsure},
        OriginCase{"FixedWordOfAnotherMachine", {{5, kFixed, 0, kNotEchoed}}, {}, false, 5, 0xFFFF, 0xFFFF,
                   Origin::kNotItsOwn},
        OriginCase{"NoBlockEchoWhileItOwesAnotherBlock", {{5, kFixed, 0, kNotEchoed}}, {{5, 1}}, false, 5, 0, 0,
                   Origin::kUnsure},
        OriginCase{"NoBlockEchoWhileItOwesTheSameBlock", {{5, kFixed, 0, kNotEchoed}}, {{5, 2}}, false, 5, 0, 0,
                   Origin::kOwn},
        OriginCase{"UnknownBlockCarryingAnotherWhileItOwesIt", {{5, kOwn, 0, kBlockUnknown}}, {{5, 1}}, false, 5, 5, 1,
                   Origin::kUnsure},
        OriginCase{"UnknownBlockCarryingTheOneAskedWhileItOwesAnother", {{5, kOwn, 0, kBlockUnknown}}, {{5, 1}}, false,
                   5, 5, 2, Origin::kOwn},
        OriginCase{"AfterAFixedWordWasSeenAnUnknownOwingMachineMayCarryIt",
                   {{4, kFixed, 0, kNotEchoed}, {0, kOwn, 0, kEchoed}}, {{7, 1}}, false, 0, 0, 2, Origin::kUnsure}),
    [](const auto& info) { return std::string(info.param.name); });

// Two replies are owed for machine 7 block 1: the first matching settle also marks machine 7 as
// carrying its own number, the second uses up the last owed reply, and a third, or one naming
// machine 8, finds none to settle.
TEST(OwedReplies, AreSettledByTheMachineTheyNameAndTeachThatItEchoes) {
  const auto now = LedgerClock::now();
  ReplyLedger ledger;
  OweReplies(ledger, BlockReadRequest(7, 1), 2, false, now, kHorizon);
  EXPECT_TRUE(SettleOwedReply(ledger, BlockReadReply(7, 1), now));
  EXPECT_EQ(ledger.machines[7].number, NumberMark::kOwnNumber);
  EXPECT_TRUE(SettleOwedReply(ledger, BlockReadReply(7, 1), now));
  EXPECT_FALSE(SettleOwedReply(ledger, BlockReadReply(7, 1), now)) << "only two were owed";
  EXPECT_FALSE(SettleOwedReply(ledger, BlockReadReply(8, 1), now)) << "machine 8 owes none";
}

// Owed at sent, 2000 ms ago: the horizon ends at sent + 1000 ms, so earlier requests may still be
// answered at sent + 500 ms but not now, and a reply arriving now settles nothing.
TEST(OwedReplies, LapseAfterTheHorizon) {
  const auto sent = LedgerClock::now() - 2 * kHorizon;
  ReplyLedger ledger;
  ledger.lineOpenedAt = sent;
  OweReplies(ledger, BlockReadRequest(7, 1), 3, false, sent, kHorizon);
  EXPECT_FALSE(EarlierRequestsMayBeAnswered(ledger, kHorizon, LedgerClock::now()));
  EXPECT_TRUE(EarlierRequestsMayBeAnswered(ledger, kHorizon, sent + kHorizon / 2));
  EXPECT_FALSE(SettleOwedReply(ledger, BlockReadReply(7, 1), LedgerClock::now()));
}

// Four time-outs in 10 ms units, at least one second: 10 units give 4 × 100 = 400 ms, raised to
// 1000 ms; 50 units give 4 × 500 = 2000 ms; zero or negative units count as one second, giving
// 4000 ms; the largest int32 is worked in 64 bits at 40 ms per unit.
TEST(LateReplyHorizon, IsASecondOrFourTimeOuts) {
  EXPECT_EQ(LateReplyHorizon(10), LedgerClock::duration(1000ms));
  EXPECT_EQ(LateReplyHorizon(50), LedgerClock::duration(2000ms));
  EXPECT_EQ(LateReplyHorizon(0), LedgerClock::duration(4000ms)) << "the port's own time-out of one second";
  EXPECT_EQ(LateReplyHorizon(-5), LedgerClock::duration(4000ms));
  EXPECT_EQ(LateReplyHorizon(std::numeric_limits<std::int32_t>::max()),
            LedgerClock::duration(std::chrono::milliseconds(std::int64_t{40} * std::numeric_limits<std::int32_t>::max())));
}

}  // namespace
