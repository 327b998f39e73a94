// The 36-byte message exchanged with a machine, and the exchange itself.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "serial/serial_port.h"

inline constexpr std::uint16_t kFrameLength = 36;
inline constexpr int kFrameDataWords = 10;

// Byte offsets within a frame. 16-bit fields are little-endian.
inline constexpr int kStartOffset = 0;
inline constexpr int kMarkOffset = 1;
inline constexpr int kMachineOffset = 3;
inline constexpr int kCommandOffset = 5;
inline constexpr int kSecondCodeOffset = 7;
inline constexpr int kBlockOffset = 11;
inline constexpr int kStatusOffset = 13;
inline constexpr int kDataOffset = 15;
inline constexpr int kChecksumOffset = 35;

inline constexpr std::uint8_t kFrameStart = 0x02;
inline constexpr std::uint8_t kRequestMark = 0x2F;  // '/'
inline constexpr std::uint8_t kReplyMark = 0x4F;    // 'O'

// A two-letter code as it stands on the wire, first letter first.
struct FrameCode {
  char first;
  char second;
  bool operator==(const FrameCode&) const = default;
};

inline constexpr FrameCode kCodeBlockRead{'P', 'D'};
inline constexpr FrameCode kCodeRegisterList{'L', 'S'};
inline constexpr FrameCode kCodeValues{'P', 'S'};
inline constexpr FrameCode kCodeReadWrite{'R', 'W'};
inline constexpr FrameCode kCodeReply{'D', 'R'};

using Frame = std::array<std::uint8_t, kFrameLength>;

// Sum modulo 256 of bytes 1 to length - 2; 0 for a length below 3.
std::uint8_t FrameChecksum(const std::uint8_t* bytes, std::uint16_t length);

std::uint16_t FrameWord(const Frame& frame, int offset);
std::uint16_t FrameDataWord(const Frame& frame, int index);
FrameCode FrameCodeAt(const Frame& frame, int offset);

// Builds a request: data words beyond `wordCount` are 0, the checksum is set.
void BuildRequest(Frame& frame, std::uint16_t machine, FrameCode command, FrameCode second,
                  std::uint16_t block, const std::uint16_t* words, int wordCount);

// Attempt and exchange results, coded like the host's result codes.
inline constexpr int kAttemptAccepted = 0;
inline constexpr int kAttemptWrongReply = 1;
inline constexpr int kAttemptNoReply = 2;

// The most bytes an attempt skips while waiting for its reply, noise and
// replies not its own alike: a line that never stops sending other bytes
// cannot hold an exchange for ever, while ordinary noise in front of a reply
// is far shorter.
inline constexpr int kMaxSkippedBytes = 4096;

// What an exchange makes of a reply whose codes are those of none of the
// driver's requests (its command code with "DR" is the request's own reply).
enum class StrangeCodes {
  kNotItsReply,  // skipped like noise
  kWrongReply,   // the attempt ends with a wrong reply
  kToTheCaller,  // accepted; the caller compares the codes afterwards
};

struct ReplyLedger;

// Which replies an exchange takes as its request's own. A reply that
// carries another request's codes, or that is not the machine's by the
// ledger (protocol/reply_origin.h), is another request's reply: the attempt
// skips it and goes on waiting, since sending again would purge its own
// reply that may be on its way.
struct ReplyMatch {
  StrangeCodes strangeCodes;
  ReplyLedger* ledger;  // null: every reply with fitting codes is taken, and nothing is learned
  std::chrono::steady_clock::duration lateReplyHorizon;
};

void SendFrame(const std::uint8_t* frame, std::uint16_t length, SerialHandle port);
// 0 when a reply has started (its bytes 0 and 1 were read), 1 when a read
// failed first or the attempt's `skipBudget` ran out; each byte (or start
// byte and the byte after it) skipped here takes one off it.
int AwaitReplyStart(SerialHandle port, int& skipBudget);
int ReceiveBytes(std::uint8_t* buffer, std::uint16_t length, SerialHandle port);
// Up to three attempts; the result of the last one run. An accepted reply
// teaches the ledger what the machine carries; an exchange whose every
// attempt skipped a reply only because it named another machine or block,
// with no earlier request to explain it, forgets it, so that a machine that
// stopped echoing is served again. An attempt that met only replies that
// may answer earlier requests is followed by a wait until none can come any
// more (the replies that come meanwhile are settled), and then by one more
// attempt that does not count among the three.
int ExchangeFrame(const Frame& request, Frame& reply, SerialHandle port, const ReplyMatch& match);
