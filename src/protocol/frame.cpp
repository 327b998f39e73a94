#include "protocol/frame.h"

#include <algorithm>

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

enum class Verdict { kOwn, kWrong, kAnotherRequests, kAnotherMachineOrBlock };

bool IsDriverCommand(FrameCode code) {
  return code == kCodeBlockRead || code == kCodeRegisterList || code == kCodeValues;
}

bool IsBlockRead(const Frame& request) { return FrameCodeAt(request, kCommandOffset) == kCodeBlockRead; }

bool EchoesMachine(const Frame& request, const Frame& reply) {
  return FrameWord(reply, kMachineOffset) == FrameWord(request, kMachineOffset);
}

bool EchoesBlock(const Frame& request, const Frame& reply) {
  return FrameWord(reply, kBlockOffset) == FrameWord(request, kBlockOffset);
}

// A complete reply with a right checksum, measured against the request.
Verdict Judge(const Frame& request, const Frame& reply, const ReplyMatch& match) {
  const FrameCode command = FrameCodeAt(reply, kCommandOffset);
  const bool replyCodes = FrameCodeAt(reply, kSecondCodeOffset) == kCodeReply;
  const bool ownCodes = replyCodes && command == FrameCodeAt(request, kCommandOffset);
  if (!ownCodes) {
    if (replyCodes && IsDriverCommand(command)) return Verdict::kAnotherRequests;
    if (match.strangeCodes == StrangeCodes::kNotItsReply) return Verdict::kAnotherRequests;
    if (match.strangeCodes == StrangeCodes::kWrongReply) return Verdict::kWrong;
  }
  if (match.echo == nullptr) return Verdict::kOwn;
  if (match.echo->machineNumber && !EchoesMachine(request, reply)) return Verdict::kAnotherMachineOrBlock;
  if (IsBlockRead(request) && match.echo->blockNumber && !EchoesBlock(request, reply)) {
    return Verdict::kAnotherMachineOrBlock;
  }
  return Verdict::kOwn;
}

void LearnEcho(const Frame& request, const Frame& reply, ReplyEcho& echo) {
  if (EchoesMachine(request, reply)) echo.machineNumber = true;
  if (IsBlockRead(request) && EchoesBlock(request, reply)) echo.blockNumber = true;
}

struct AttemptOutcome {
  int result = kAttemptNoReply;
  bool skippedOtherEcho = false;  // a reply was skipped for naming another machine or block
};

// Waits for the request's own reply, skipping replies to other requests
// within the attempt. Having skipped one and found none of its own, the
// attempt counts as answered wrongly: the line is not silent.
AttemptOutcome RunAttempt(const Frame& request, Frame& reply, SerialHandle port, const ReplyMatch& match) {
  SendFrame(request.data(), kFrameLength, port);
  AttemptOutcome outcome;
  bool skippedReply = false;
  int skipBudget = kMaxSkippedBytes;
  for (;;) {
    if (AwaitReplyStart(port, skipBudget) != 0) {
      outcome.result = skippedReply ? kAttemptWrongReply : kAttemptNoReply;
      return outcome;
    }
    if (ReceiveBytes(reply.data() + 2, kReplyRest, port) != 0) return outcome;
    reply[kMarkOffset] = kReplyMark;
    if (FrameChecksum(reply.data(), kFrameLength) != reply[kChecksumOffset]) {
      outcome.result = kAttemptWrongReply;
      return outcome;
    }
    const Verdict verdict = Judge(request, reply, match);
    if (verdict == Verdict::kOwn || verdict == Verdict::kWrong) {
      outcome.result = verdict == Verdict::kOwn ? kAttemptAccepted : kAttemptWrongReply;
      return outcome;
    }
    skippedReply = true;
    outcome.skippedOtherEcho = outcome.skippedOtherEcho || verdict == Verdict::kAnotherMachineOrBlock;
    skipBudget -= kReplyRest;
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
  AttemptOutcome outcome;
  bool everyAttemptSkippedOtherEcho = true;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    outcome = RunAttempt(request, reply, port, match);
    if (outcome.result == kAttemptAccepted) {
      if (match.echo != nullptr) LearnEcho(request, reply, *match.echo);
      return outcome.result;
    }
    everyAttemptSkippedOtherEcho = everyAttemptSkippedOtherEcho && outcome.skippedOtherEcho;
  }
  // Three answers in a row naming another machine or block: the machine
  // itself has most likely stopped echoing.
  if (everyAttemptSkippedOtherEcho && match.echo != nullptr) *match.echo = ReplyEcho{};
  return outcome.result;
}
