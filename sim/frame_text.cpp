#include "sim/frame_text.h"

#include <algorithm>

#include <fmt/format.h>

#include "helpers/line_text.h"
#include "sim/wire_frame.h"

namespace sim {
namespace {


bool StartsFrame(std::span<const std::uint8_t> bytes, std::size_t at) {
  return bytes[at] == kStartByte && at + 1 < bytes.size() &&
         (bytes[at + 1] == kRequestMark || bytes[at + 1] == kReplyMark);
}

std::string CodeText(const WireFrame& frame, int offset) {
  const auto shown = [](std::uint8_t c) { return c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?'; };
  return {shown(frame[offset]), shown(frame[offset + 1])};
}

std::string DescribeFrame(const WireFrame& frame) {
  const bool request = frame[1] == kRequestMark;
  std::string text = fmt::format("{} machine {:02} codes {} {} block {}", request ? "request" : "reply",
                                 GetWord(frame, kMachineAt), CodeText(frame, kCommandAt),
                                 CodeText(frame, kSecondCodeAt), GetWord(frame, kBlockAt));
  if (!request) text += fmt::format(" status {}", helpers::WordHex(GetWord(frame, kStatusAt)));
  if (HasValidChecksum(frame)) return text + " checksum right";
  return text + fmt::format(" checksum wrong (sent {:02X}, sums to {:02X})", frame[kChecksumAt], WireChecksum(frame));
}

}  // namespace

std::vector<std::string> DescribeFrames(std::span<const std::uint8_t> bytes) {
  std::vector<std::string> frames;
  std::size_t outside = 0;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (!StartsFrame(bytes, at)) {
      ++outside;
      ++at;
      continue;
    }
    const std::size_t available = std::min(kFrameSize, bytes.size() - at);
    if (available < kFrameSize) {
      frames.push_back(fmt::format("a cut frame, {} of {} bytes", available, kFrameSize));
      break;
    }
    WireFrame frame{};
    std::copy_n(bytes.begin() + static_cast<long>(at), kFrameSize, frame.begin());
    frames.push_back(DescribeFrame(frame));
    at += kFrameSize;
  }
  if (outside > 0) frames.push_back(fmt::format("{} byte{} outside frames", outside, outside == 1 ? "" : "s"));
  return frames;
}

}  // namespace sim
