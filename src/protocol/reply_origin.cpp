#include "protocol/reply_origin.h"

#include <algorithm>

namespace {

using std::chrono::milliseconds;

// How well a reply fits what its machine is known to carry, worst last.
enum class Fit { kYes, kMaybe, kNo };

Fit Worse(Fit a, Fit b) { return std::max(a, b); }

bool IsBlockRead(const Frame& request) { return FrameCodeAt(request, kCommandOffset) == kCodeBlockRead; }

std::uint16_t CarriedNumber(const Frame& reply) { return FrameWord(reply, kMachineOffset); }

Fit NumberFit(const MachineReplies& machine, std::uint16_t asked, std::uint16_t carried) {
  switch (machine.number) {
    case NumberMark::kOwnNumber:
      return carried == asked ? Fit::kYes : Fit::kNo;
    case NumberMark::kFixedWord:
      return carried == machine.fixedWord ? Fit::kYes : Fit::kNo;
    case NumberMark::kUnknown:
      break;
  }
  return carried == asked ? Fit::kYes : Fit::kMaybe;
}

Fit BlockFit(const MachineReplies& machine, const Frame& request, const Frame& reply) {
  if (!IsBlockRead(request)) return Fit::kYes;
  const bool echoed = FrameWord(reply, kBlockOffset) == FrameWord(request, kBlockOffset);
  switch (machine.block) {
    case BlockMark::kEchoed:
      return echoed ? Fit::kYes : Fit::kNo;
    case BlockMark::kNotEchoed:
      return Fit::kYes;
    case BlockMark::kUnknown:
      break;
  }
  return echoed ? Fit::kYes : Fit::kMaybe;
}

bool Owes(const MachineReplies& machine, LedgerClock::time_point now) {
  return machine.owedReplies > 0 && now < machine.owedUntil;
}

bool SomeMachineCarries(const ReplyLedger& ledger, std::uint16_t word) {
  return std::any_of(ledger.machines.begin(), ledger.machines.end(), [word](const MachineReplies& machine) {
    return machine.number == NumberMark::kFixedWord && machine.fixedWord == word;
  });
}

// What machine `number`'s replies carry where its number goes, as far as
// known: its number, unless it was seen to carry a fixed word.
std::uint16_t ExpectedWord(const MachineReplies& machine, int number) {
  return machine.number == NumberMark::kFixedWord ? machine.fixedWord : static_cast<std::uint16_t>(number);
}

// Whether a reply owed by `other` (number `otherNumber`) may carry `carried`.
// One not seen yet may carry any word a machine of the line was seen to
// carry, and anything at all where the reply is only a first sight.
bool MayCarry(const MachineReplies& other, int otherNumber, std::uint16_t carried, bool anyWord,
              bool carriedIsSomeMark) {
  if (carried == ExpectedWord(other, otherNumber)) return true;
  return other.number == NumberMark::kUnknown && (anyWord || carriedIsSomeMark);
}

std::uint16_t RequestedBlock(const Frame& request) {
  return IsBlockRead(request) ? FrameWord(request, kBlockOffset) : kNoOwedBlock;
}

// Whether a reply owed by the machine asked may answer a block read of
// another block and not say so: its replies are not known to echo blocks,
// this one carries another block than asked, and it owes a read of another.
bool OwnOwedReplyMayBeAnotherBlocks(const MachineReplies& machine, const Frame& request, const Frame& reply) {
  const std::uint16_t block = RequestedBlock(request);
  if (block == kNoOwedBlock || machine.owedBlock == kNoOwedBlock || machine.owedBlock == block) return false;
  const bool blockAsked = FrameWord(reply, kBlockOffset) == block;
  return machine.block == BlockMark::kNotEchoed || (machine.block == BlockMark::kUnknown && !blockAsked);
}

// The owed block reads' block once a request for `block` (kNoOwedBlock: a
// write phase, told apart by its codes) is owed too.
std::uint16_t OwedBlockAfter(std::uint16_t owedBlock, std::uint16_t block) {
  if (block == kNoOwedBlock || owedBlock == block) return owedBlock;
  return owedBlock == kNoOwedBlock ? block : kSeveralOwedBlocks;
}

}  // namespace

LedgerClock::duration LateReplyHorizon(std::int32_t timeoutUnits) {
  constexpr milliseconds kLeast{1000};
  constexpr int kTimeouts = 4;
  // A time-out of 0 or below leaves the port its own of one second.
  constexpr std::int32_t kPortsOwnUnits = 100;
  const std::int32_t units = timeoutUnits > 0 ? timeoutUnits : kPortsOwnUnits;
  const milliseconds timeout{static_cast<std::int64_t>(units) * 10};
  return std::max<LedgerClock::duration>(kLeast, timeout * kTimeouts);
}

Origin OriginOf(const ReplyLedger& ledger, const Frame& request, const Frame& reply,
                LedgerClock::duration horizon, LedgerClock::time_point now) {
  const std::uint16_t asked = FrameWord(request, kMachineOffset);
  const std::uint16_t carried = CarriedNumber(reply);
  const MachineReplies& machine = ledger.machines[asked];
  const Fit fit = Worse(NumberFit(machine, asked, carried), BlockFit(machine, request, reply));
  if (fit == Fit::kNo) return Origin::kNotItsOwn;
  // A first sight of what the machine carries proves nothing while replies
  // to requests from before the line was opened may still come.
  const bool firstSight = fit == Fit::kMaybe;
  if (firstSight && now < ledger.lineOpenedAt + horizon) return Origin::kUnsure;
  const bool ownOwedMayDiffer = OwnOwedReplyMayBeAnotherBlocks(machine, request, reply);
  const bool carriedIsSomeMark = SomeMachineCarries(ledger, carried);
  for (int other = 0; other < kMachineSlots; ++other) {
    const MachineReplies& owing = ledger.machines[other];
    if (!Owes(owing, now)) continue;
    const bool mayBeOwed =
        other == asked ? ownOwedMayDiffer : MayCarry(owing, other, carried, firstSight, carriedIsSomeMark);
    if (mayBeOwed) return Origin::kUnsure;
  }
  return Origin::kOwn;
}

bool SettleOwedReply(ReplyLedger& ledger, const Frame& reply, LedgerClock::time_point now) {
  const std::uint16_t carried = CarriedNumber(reply);
  for (int number = 0; number < kMachineSlots; ++number) {
    MachineReplies& owing = ledger.machines[number];
    if (!Owes(owing, now) || carried != ExpectedWord(owing, number)) continue;
    --owing.owedReplies;
    if (owing.number == NumberMark::kUnknown && !SomeMachineCarries(ledger, carried)) {
      owing.number = NumberMark::kOwnNumber;
    }
    return true;
  }
  return false;
}

void LearnFromOwnReply(ReplyLedger& ledger, const Frame& request, const Frame& reply) {
  const std::uint16_t asked = FrameWord(request, kMachineOffset);
  const std::uint16_t carried = CarriedNumber(reply);
  MachineReplies& machine = ledger.machines[asked];
  machine.number = carried == asked ? NumberMark::kOwnNumber : NumberMark::kFixedWord;
  machine.fixedWord = carried == asked ? 0 : carried;
  if (IsBlockRead(request)) {
    const bool echoed = FrameWord(reply, kBlockOffset) == FrameWord(request, kBlockOffset);
    machine.block = echoed ? BlockMark::kEchoed : BlockMark::kNotEchoed;
  }
}

void ForgetMarks(ReplyLedger& ledger, std::uint16_t machine) {
  MachineReplies& forgotten = ledger.machines[machine];
  forgotten.number = NumberMark::kUnknown;
  forgotten.fixedWord = 0;
  forgotten.block = BlockMark::kUnknown;
}

void OweReplies(ReplyLedger& ledger, const Frame& request, int sent, bool answered,
                LedgerClock::time_point lastSent, LedgerClock::duration horizon) {
  const int owed = sent - (answered ? 1 : 0);
  if (owed <= 0) return;
  MachineReplies& owing = ledger.machines[FrameWord(request, kMachineOffset)];
  const bool owedBefore = Owes(owing, lastSent);
  const int before = owedBefore ? owing.owedReplies : 0;
  owing.owedReplies = static_cast<std::uint8_t>(std::min(before + owed, 255));
  owing.owedUntil = lastSent + horizon;
  owing.owedBlock = OwedBlockAfter(owedBefore ? owing.owedBlock : kNoOwedBlock, RequestedBlock(request));
}

bool EarlierRequestsMayBeAnswered(const ReplyLedger& ledger, LedgerClock::duration horizon,
                                  LedgerClock::time_point now) {
  if (now < ledger.lineOpenedAt + horizon) return true;
  return std::any_of(ledger.machines.begin(), ledger.machines.end(),
                     [now](const MachineReplies& machine) { return Owes(machine, now); });
}
