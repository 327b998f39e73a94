// The frames of the line as people read them, in the decoded trace of the
// simulator and the host tool, and the one way bytes of the line are split
// into frames for them and for the tool's line monitor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sim {

// A stretch of bytes of the line: a whole frame, a frame cut short by the
// end of the bytes, or bytes outside frames.
enum class PieceKind { kFrame, kCutFrame, kOutside };

struct LinePiece {
  PieceKind kind;
  std::size_t offset;
  std::size_t length;
};

// `bytes` split into pieces, in order: a frame starts at the start byte
// followed by a request or reply mark and takes 36 bytes; a cut frame can
// only be the last piece; neighbouring bytes outside frames are one piece.
std::vector<LinePiece> SplitFrames(std::span<const std::uint8_t> bytes);

// What one whole frame is: "request machine 01 codes PD DR block 13 checksum
// right", "reply machine 01 codes PD DR block 13 status 0x0101 checksum wrong
// (sent 4B, sums to 4A)".
std::string DescribeFrame(std::span<const std::uint8_t> frame);

// What the frames in `bytes` are, one text a frame (DescribeFrame); bytes
// outside whole frames are counted ("3 bytes outside frames", "a cut frame,
// 20 of 36 bytes").
std::vector<std::string> DescribeFrames(std::span<const std::uint8_t> bytes);

}  // namespace sim
