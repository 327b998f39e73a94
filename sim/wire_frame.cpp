/*
 * Builds, seals and reads the 36-byte frames. Frame lays out the start byte, the mark, the machine
 * word, two two-character codes, the block and status words and up to ten data words, and it
 * writes the checksum last. Every request builder and ReplyFrame goes through Frame; they differ
 * only in mark, codes, block and status. ParseReply reverses the layout, and it takes only a
 * buffer of full length that starts as a reply and whose checksum holds. Words are stored low byte
 * first.
 */
#include "sim/wire_frame.h"

#include <algorithm>

namespace sim {
namespace {

FrameBytes Frame(std::uint8_t mark, int machine, const char* command, const char* second,
                 std::uint16_t block, std::uint16_t status, const std::vector<std::uint16_t>& words) {
  // Zero-filled, so bytes 2, 9 and 10, unused data words and a request's status all go out as
  // zero.
  FrameBytes frame(kFrameSize, 0);
  frame[0] = kStartByte;
  frame[1] = mark;
  PutWord(frame, kMachineAt, static_cast<std::uint16_t>(machine));
  PutCode(frame, kCommandAt, command);
  PutCode(frame, kSecondCodeAt, second);
  PutWord(frame, kBlockAt, block);
  PutWord(frame, kStatusAt, status);
  // Words past ten are dropped. With fewer words, the rest stay zero.
  const int count = std::min(static_cast<int>(words.size()), kDataWords);
  for (int i = 0; i < count; ++i) PutDataWord(frame, i, words[i]);
  // Sealing must come last: a byte changed afterwards would break the checksum.
  Reseal(frame);
  return frame;
}

}  // namespace

std::uint8_t WireChecksum(FrameView frame) {
  unsigned sum = 0;
  // Covers bytes 1 to 34: the start byte and the checksum byte itself are left out. An unsigned
  // sum of 34 bytes cannot overflow.
  for (int i = 1; i < kChecksumAt; ++i) sum += frame[i];
  return static_cast<std::uint8_t>(sum % 256);
}

bool HasValidChecksum(FrameView frame) { return WireChecksum(frame) == frame[kChecksumAt]; }

void Reseal(MutableFrameView frame) { frame[kChecksumAt] = WireChecksum(frame); }

std::uint16_t GetWord(FrameView frame, int offset) {
  // Low byte first: bytes 0x34 then 0x12 give 0x1234.
  return static_cast<std::uint16_t>(frame[offset] | (frame[offset + 1] << 8));
}

void PutWord(MutableFrameView frame, int offset, std::uint16_t value) {
  frame[offset] = static_cast<std::uint8_t>(value & 0xFF);
  frame[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Word i sits at byte 15+2i. Word 9 ends at byte 34, just before the checksum.
std::uint16_t GetDataWord(FrameView frame, int index) { return GetWord(frame, kDataAt + 2 * index); }

void PutDataWord(MutableFrameView frame, int index, std::uint16_t value) {
  PutWord(frame, kDataAt + 2 * index, value);
}

// Only the first two characters are compared. The code text is not treated as a terminated string.
bool HasCode(FrameView frame, int offset, const char* code) {
  return frame[offset] == static_cast<std::uint8_t>(code[0]) &&
         frame[offset + 1] == static_cast<std::uint8_t>(code[1]);
}

void PutCode(MutableFrameView frame, int offset, const char* code) {
  frame[offset] = static_cast<std::uint8_t>(code[0]);
  frame[offset + 1] = static_cast<std::uint8_t>(code[1]);
}

bool StartsReply(FrameView bytes) {
  // The size is checked before bytes 0 and 1 are read.
  return bytes.size() >= 2 && bytes[0] == kStartByte && bytes[1] == kReplyMark;
}

FrameBytes RequestFrame(int machine, const char* command, const char* second, std::uint16_t block,
                        const std::vector<std::uint16_t>& words) {
  return Frame(kRequestMark, machine, command, second, block, 0, words);
}

FrameBytes BlockReadRequest(int machine, int address) {
  // Ten words per block, numbered from 1: addresses 0 to 9 are block 1, and address 25 is block
  // 25/10+1 = 3.
  return RequestFrame(machine, "PD", "DR", static_cast<std::uint16_t>(address / kDataWords + 1), {});
}

FrameBytes RegisterListRequest(int machine, int first, int count) {
  std::vector<std::uint16_t> registers;
  // For example, first 100 and count 3 list 100, 101 and 102. Past ten, Frame drops the rest.
  for (int j = 0; j < count; ++j) registers.push_back(static_cast<std::uint16_t>(first + j));
  return RequestFrame(machine, "LS", "RW", 0, registers);
}

FrameBytes ValuesRequest(int machine, const std::vector<std::uint16_t>& values) {
  return RequestFrame(machine, "PS", "RW", 0, values);
}

FrameBytes ReplyFrame(int machine, const char* command, std::uint16_t block, std::uint16_t status,
                      const std::vector<std::uint16_t>& words) {
  // A reply always carries "DR" as its second code; requests built here always carry status 0.
  return Frame(kReplyMark, machine, command, "DR", block, status, words);
}

std::optional<ParsedReply> ParseReply(FrameView bytes) {
  // The size check runs first, so the checksum read of byte 35 stays inside the buffer.
  if (bytes.size() < kFrameSize || !StartsReply(bytes) || !HasValidChecksum(bytes)) return std::nullopt;
  ParsedReply reply{};
  reply.machine = GetWord(bytes, kMachineAt);
  // The codes are copied as two raw characters, with no terminating NUL.
  std::copy_n(bytes.begin() + kCommandAt, 2, reply.command);
  std::copy_n(bytes.begin() + kSecondCodeAt, 2, reply.second);
  reply.block = GetWord(bytes, kBlockAt);
  reply.status = GetWord(bytes, kStatusAt);
  for (int i = 0; i < kDataWords; ++i) reply.words[i] = GetDataWord(bytes, i);
  return reply;
}

}  // namespace sim
