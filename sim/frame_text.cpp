/*
 * Cuts a run of wire bytes into frames and the bytes between them, and describes each frame in
 * words. SplitFrames walks the bytes once: a start byte followed by a request or reply mark opens
 * a frame of kFrameSize bytes, and any other byte joins the run of outside bytes before it.
 * DescribeFrames then writes one line for each frame or cut frame and a single count of all
 * outside bytes at the end.
 */
#include "sim/frame_text.h"

#include <algorithm>

#include <fmt/format.h>

#include "helpers/line_text.h"
#include "sim/wire_frame.h"

namespace sim {
namespace {

// A start byte in the last position is not taken as a frame start, since its mark cannot be seen.
bool StartsFrame(std::span<const std::uint8_t> bytes, std::size_t at) {
  return bytes[at] == kStartByte && at + 1 < bytes.size() &&
         (bytes[at + 1] == kRequestMark || bytes[at + 1] == kReplyMark);
}

std::string CodeText(std::span<const std::uint8_t> frame, int offset) {
  // Printable ASCII shows as itself, and any other byte as '?'.
  const auto shown = [](std::uint8_t c) { return c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?'; };
  return {shown(frame[offset]), shown(frame[offset + 1])};
}

}  // namespace

std::vector<LinePiece> SplitFrames(std::span<const std::uint8_t> bytes) {
  std::vector<LinePiece> pieces;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (!StartsFrame(bytes, at)) {
      if (!pieces.empty() && pieces.back().kind == PieceKind::kOutside) {
        ++pieces.back().length;
      } else {
        pieces.push_back(LinePiece{PieceKind::kOutside, at, 1});
      }
      ++at;
      continue;
    }
    // The bytes inside a frame's span are not searched for another start; only the last frame of
    // the input can come out cut.
    const std::size_t available = std::min(kFrameSize, bytes.size() - at);
    // Worked example: three stray bytes and then one whole frame give an outside piece at 0 of
    // length 3 and a frame at 3 of kFrameSize bytes.
    pieces.push_back(LinePiece{available < kFrameSize ? PieceKind::kCutFrame : PieceKind::kFrame, at, available});
    at += available;
  }
  return pieces;
}

std::string DescribeFrame(std::span<const std::uint8_t> frame) {
  const bool request = frame[1] == kRequestMark;
  std::string text = fmt::format("{} machine {:02} codes {} {} block {}", request ? "request" : "reply",
                                 GetWord(frame, kMachineAt), CodeText(frame, kCommandAt),
                                 CodeText(frame, kSecondCodeAt), GetWord(frame, kBlockAt));
  if (!request) text += fmt::format(" status {}", helpers::WordHex(GetWord(frame, kStatusAt)));
  if (HasValidChecksum(frame)) return text + " checksum right";
  // The wrong case prints both the checksum carried in the frame and the one computed from its
  // bytes, in hex.
  return text + fmt::format(" checksum wrong (sent {:02X}, sums to {:02X})", frame[kChecksumAt], WireChecksum(frame));
}

std::vector<std::string> DescribeFrames(std::span<const std::uint8_t> bytes) {
  std::vector<std::string> frames;
  std::size_t outside = 0;
  for (const LinePiece& piece : SplitFrames(bytes)) {
    switch (piece.kind) {
      case PieceKind::kOutside: outside += piece.length; break;
      case PieceKind::kCutFrame: frames.push_back(fmt::format("a cut frame, {} of {} bytes", piece.length, kFrameSize)); break;
      case PieceKind::kFrame: frames.push_back(DescribeFrame(bytes.subspan(piece.offset, kFrameSize))); break;
    }
  }
  // Outside bytes of all runs are summed into this one line, so where they stood in the stream is
  // not reported.
  if (outside > 0) frames.push_back(fmt::format("{} byte{} outside frames", outside, outside == 1 ? "" : "s"));
  return frames;
}

}  // namespace sim
