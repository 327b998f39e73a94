// The 36-byte frame as a machine sees it: the one codec of the simulator,
// the fuzz targets and the tests. It is written apart from the driver's own
// frame code on purpose and shares nothing with it, so that a layout or
// checksum fault on either side shows as a disagreement on the wire.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sim {

inline constexpr std::size_t kFrameSize = 36;
using WireFrame = std::array<std::uint8_t, kFrameSize>;
// A frame as it goes on the wire or sits in a trace.
using FrameBytes = std::vector<std::uint8_t>;
// Any bytes that hold a frame from their first byte on.
using FrameView = std::span<const std::uint8_t>;
using MutableFrameView = std::span<std::uint8_t>;

inline constexpr std::uint8_t kStartByte = 0x02;
inline constexpr std::uint8_t kRequestMark = 0x2F;  // '/'
inline constexpr std::uint8_t kReplyMark = 0x4F;    // 'O'

inline constexpr int kMachineAt = 3;
inline constexpr int kCommandAt = 5;
inline constexpr int kSecondCodeAt = 7;
inline constexpr int kBlockAt = 11;
inline constexpr int kStatusAt = 13;
inline constexpr int kDataAt = 15;
inline constexpr int kChecksumAt = 35;
inline constexpr int kDataWords = 10;

// Sum modulo 256 of bytes 1 to 34.
std::uint8_t WireChecksum(FrameView frame);
bool HasValidChecksum(FrameView frame);
// Sets the checksum byte to what the other bytes sum to.
void Reseal(MutableFrameView frame);

std::uint16_t GetWord(FrameView frame, int offset);
void PutWord(MutableFrameView frame, int offset, std::uint16_t value);
std::uint16_t GetDataWord(FrameView frame, int index);
void PutDataWord(MutableFrameView frame, int index, std::uint16_t value);

// Codes are two characters, such as "PD".
bool HasCode(FrameView frame, int offset, const char* code);
void PutCode(MutableFrameView frame, int offset, const char* code);

// Whether the bytes start with the start byte and the reply mark.
bool StartsReply(FrameView bytes);

// A request as the driver must send it; words beyond ten are left out.
FrameBytes RequestFrame(int machine, const char* command, const char* second, std::uint16_t block,
                        const std::vector<std::uint16_t>& words);
// The block read of the block that holds `address`.
FrameBytes BlockReadRequest(int machine, int address);
// The first phase of a write: the registers from `first` on, `count` of them.
FrameBytes RegisterListRequest(int machine, int first, int count);
// The second phase of a write: the values for the listed registers.
FrameBytes ValuesRequest(int machine, const std::vector<std::uint16_t>& values);

// The reply a healthy machine sends to `command`.
FrameBytes ReplyFrame(int machine, const char* command, std::uint16_t block, std::uint16_t status,
                      const std::vector<std::uint16_t>& words);

struct ParsedReply {
  std::uint16_t machine;
  char command[2];
  char second[2];
  std::uint16_t block;
  std::uint16_t status;
  std::array<std::uint16_t, kDataWords> words;
};

// The reply in the first 36 bytes, when they start like one and their
// checksum holds.
std::optional<ParsedReply> ParseReply(FrameView bytes);

}  // namespace sim
