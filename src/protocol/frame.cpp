#include "protocol/frame.h"

#include <algorithm>

#include "protocol/reply_origin.h"

namespace {

constexpr int kAttempts = 3;
constexpr std::uint16_t kReplyRest = kFrameLength - 2;  // after start and mark

void PutWord(Frame& frame, int offset, std::uint16_t value) {
  frame[offset] = static_cast<std::uint8_t>(value & 0xFF);
  frame[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void PutCode(Frame& frame, int offset, FrameCode code) {
  frame[offset] = static_cast<std::uint8_t>(code.first);
  frame[offset + 1] = static_cast<std::uint8_t>(code.second);
}

bool IsDriverCommand(FrameCode code) {
  return code == kCodeBlockRead || code == kCodeRegisterList || code == kCodeValues;
}

// What a complete reply with a right checksum is to the attempt.
enum class Verdict {
  kOwn,         // the request's reply
  kWrong,       // the attempt ends with a wrong reply
  kUnsure,      // may be its reply or an earlier request's
  kNotItsOwn,   // another request's reply
};

Verdict ByCodes(const Frame& request, const Frame& reply, StrangeCodes strangeCodes) {
  const FrameCode command = FrameCodeAt(reply, kCommandOffset);
  const bool replyCodes = FrameCodeAt(reply, kSecondCodeOffset) == kCodeReply;
  if (replyCodes && command == FrameCodeAt(request, kCommandOffset)) return Verdict::kOwn;
  if (replyCodes && IsDriverCommand(command)) return Verdict::kNotItsOwn;
  if (strangeCodes == StrangeCodes::kNotItsReply) return Verdict::kNotItsOwn;
  return strangeCodes == StrangeCodes::kWrongReply ? Verdict::kWrong : Verdict::kOwn;
}

Verdict Judge(const Frame& request, const Frame& reply, const ReplyMatch& match) {
  const Verdict byCodes = ByCodes(request, reply, match.strangeCodes);
  if (byCodes != Verdict::kOwn || match.ledger == nullptr) return byCodes;
  switch (OriginOf(*match.ledger, request, reply, match.lateReplyHorizon, LedgerNow())) {
    case Origin::kOwn:
      return Verdict::kOwn;
    case Origin::kUnsure:
      return Verdict::kUnsure;
    case Origin::kNotItsOwn:
      break;
  }
  return Verdict::kNotItsOwn;
}

// A reply not taken, settled as one a machine owed: true when one did,
// false for a reply no request explains.
bool Settled(const ReplyMatch& match, const Frame& reply) {
  return match.ledger != nullptr && SettleOwedReply(*match.ledger, reply, LedgerNow());
}

struct AttemptOutcome {
  int result = kAttemptNoReply;
  bool unsure = false;   // met a reply that may answer an earlier request
  bool foreign = false;  // skipped a reply that no request explains
};

// Reads the rest of a reply whose start was found; false when it did not
// all come or its checksum is wrong (`*garbled` then says which).
bool ReceiveReplyRest(Frame& reply, SerialHandle port, bool* garbled) {
  *garbled = false;
  if (ReceiveBytes(reply.data() + 2, kReplyRest, port) != 0) return false;
  reply[kMarkOffset] = kReplyMark;
  *garbled = FrameChecksum(reply.data(), kFrameLength) != reply[kChecksumOffset];
  return !*garbled;
}

// The attempt's result when no reply of its own came: a line that carried
// a reply no request explains is not silent.
int WithoutOwnReply(const AttemptOutcome& outcome) {
  return outcome.foreign || outcome.unsure ? kAttemptWrongReply : kAttemptNoReply;
}

// Waits for the request's own reply, skipping replies to other requests
// within the attempt.
AttemptOutcome RunAttempt(const Frame& request, Frame& reply, SerialHandle port, const ReplyMatch& match) {
  SendFrame(request.data(), kFrameLength, port);
  AttemptOutcome outcome;
  int skipBudget = kMaxSkippedBytes;
  for (;;) {
    if (AwaitReplyStart(port, skipBudget) != 0) {
      outcome.result = WithoutOwnReply(outcome);
      return outcome;
    }
    bool garbled = false;
    if (!ReceiveReplyRest(reply, port, &garbled)) {
      outcome.result = garbled ? kAttemptWrongReply : kAttemptNoReply;
      return outcome;
    }
    const Verdict verdict = Judge(request, reply, match);
    if (verdict == Verdict::kOwn || verdict == Verdict::kWrong) {
      outcome.result = verdict == Verdict::kOwn ? kAttemptAccepted : kAttemptWrongReply;
      return outcome;
    }
    const bool explained = Settled(match, reply);
    outcome.unsure = outcome.unsure || verdict == Verdict::kUnsure;
    outcome.foreign = outcome.foreign || (verdict == Verdict::kNotItsOwn && !explained);
    skipBudget -= kReplyRest;
  }
}

// Listens until no earlier request can be answered any more, settling the
// replies that come meanwhile. Bounded by the late-reply horizon.
void AwaitEarlierReplies(SerialHandle port, const ReplyMatch& match) {
  constexpr std::uint32_t kPauseAfterFailedReadMs = 10;  // a line that fails reads at once is not spun on
  Frame reply{};
  while (EarlierRequestsMayBeAnswered(*match.ledger, match.lateReplyHorizon, LedgerNow())) {
    int skipBudget = kMaxSkippedBytes;
    bool garbled = false;
    if (AwaitReplyStart(port, skipBudget) != 0) {
      SerialDelay(kPauseAfterFailedReadMs);
    } else if (ReceiveReplyRest(reply, port, &garbled)) {
      Settled(match, reply);
    }
  }
}

}  // namespace

std::uint8_t FrameChecksum(const std::uint8_t* bytes, std::uint16_t length) {
  std::uint8_t sum = 0;
  for (int i = 1; i + 1 < length; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
  return sum;
}

std::uint16_t FrameWord(const Frame& frame, int offset) {
  return static_cast<std::uint16_t>(frame[offset] | (frame[offset + 1] << 8));
}

std::uint16_t FrameDataWord(const Frame& frame, int index) {
  return FrameWord(frame, kDataOffset + 2 * index);
}

FrameCode FrameCodeAt(const Frame& frame, int offset) {
  return FrameCode{static_cast<char>(frame[offset]), static_cast<char>(frame[offset + 1])};
}

void BuildRequest(Frame& frame, std::uint16_t machine, FrameCode command, FrameCode second,
                  std::uint16_t block, const std::uint16_t* words, int wordCount) {
  frame.fill(0);
  frame[kStartOffset] = kFrameStart;
  frame[kMarkOffset] = kRequestMark;
  PutWord(frame, kMachineOffset, machine);
  PutCode(frame, kCommandOffset, command);
  PutCode(frame, kSecondCodeOffset, second);
  PutWord(frame, kBlockOffset, block);
  const int count = std::clamp(wordCount, 0, kFrameDataWords);
  for (int i = 0; i < count; ++i) PutWord(frame, kDataOffset + 2 * i, words[i]);
  frame[kChecksumOffset] = FrameChecksum(frame.data(), kFrameLength);
}

void SendFrame(const std::uint8_t* frame, std::uint16_t length, SerialHandle port) {
  SerialPurge(port);
  SerialWrite(port, frame, length, nullptr);
}

int AwaitReplyStart(SerialHandle port, int& skipBudget) {
  std::uint8_t byte = 0;
  for (; skipBudget > 0; --skipBudget) {
    if (ReceiveBytes(&byte, 1, port) != 0) return 1;
    if (byte != kFrameStart) continue;
    if (ReceiveBytes(&byte, 1, port) != 0) return 1;
    if (byte == kReplyMark) return 0;
  }
  return 1;
}

int ReceiveBytes(std::uint8_t* buffer, std::uint16_t length, SerialHandle port) {
  std::int32_t gathered = 0;
  const int result = SerialRead(port, buffer, length, &gathered);
  return result == kSerialOk && gathered == length ? 0 : 1;
}

int ExchangeFrame(const Frame& request, Frame& reply, SerialHandle port, const ReplyMatch& match) {
  const auto machine = FrameWord(request, kMachineOffset);
  AttemptOutcome outcome;
  bool everyAttemptForeign = true;
  bool waitedForEarlierReplies = false;
  int sent = 0;
  LedgerClock::time_point lastSent{};
  for (int attempt = 0; attempt < kAttempts;) {
    lastSent = LedgerNow();
    ++sent;
    outcome = RunAttempt(request, reply, port, match);
    if (outcome.result == kAttemptAccepted) break;
    if (outcome.unsure && !waitedForEarlierReplies) {
      AwaitEarlierReplies(port, match);
      waitedForEarlierReplies = true;
      continue;
    }
    everyAttemptForeign = everyAttemptForeign && outcome.foreign;
    ++attempt;
  }
  if (match.ledger == nullptr) return outcome.result;
  const bool accepted = outcome.result == kAttemptAccepted;
  if (accepted) LearnFromOwnReply(*match.ledger, request, reply);
  // Three answers in a row naming another machine or block, none of them
  // owed: the machine itself has most likely stopped echoing.
  if (!accepted && everyAttemptForeign) ForgetMarks(*match.ledger, machine);
  OweReplies(*match.ledger, request, sent, accepted, lastSent, match.lateReplyHorizon);
  return outcome.result;
}
