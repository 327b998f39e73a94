/*
 * Turns line bytes into the text of the decoded trace: hexadecimal dumps, UTC timestamps and one
 * plain description for each whole frame. DescribeFrames scans the bytes itself, uses StartsFrame
 * to find frames, and copies each whole frame into a WireFrame for DescribeFrame, which reads its
 * fields through the offsets and checksum helpers of wire_frame.h. TraceLine joins IsoUtc and
 * HexBytes into one trace line.
 */
#include "sim/line_text.h"

#include <algorithm>

#include <fmt/format.h>

#include "sim/wire_frame.h"

namespace sim {
namespace {

// Needs `at` below bytes.size(); a start byte that is the last byte has no mark after it, so it
// starts nothing and is counted outside frames.
bool StartsFrame(std::span<const std::uint8_t> bytes, std::size_t at) {
  return bytes[at] == kStartByte && at + 1 < bytes.size() &&
         (bytes[at + 1] == kRequestMark || bytes[at + 1] == kReplyMark);
}

std::string CodeText(const WireFrame& frame, int offset) {
  // Only printable ASCII (0x20 to 0x7E) is shown as itself; any other byte becomes '?', so a code
  // never breaks the line of text.
  const auto shown = [](std::uint8_t c) { return c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?'; };
  return {shown(frame[offset]), shown(frame[offset + 1])};
}

std::string DescribeFrame(const WireFrame& frame) {
  // Byte 1 is the mark; anything but the request mark is described as a reply, and only replies
  // get the status word.
  const bool request = frame[1] == kRequestMark;
  std::string text = fmt::format("{} machine {:02} codes {} {} block {}", request ? "request" : "reply",
                                 GetWord(frame, kMachineAt), CodeText(frame, kCommandAt),
                                 CodeText(frame, kSecondCodeAt), GetWord(frame, kBlockAt));
  if (!request) text += fmt::format(" status {}", WordHex(GetWord(frame, kStatusAt)));
  if (HasValidChecksum(frame)) return text + " checksum right";
  // Shows the checksum byte that was sent beside the sum WireChecksum computes, both as two
  // hexadecimal digits.
  return text + fmt::format(" checksum wrong (sent {:02X}, sums to {:02X})", frame[kChecksumAt], WireChecksum(frame));
}

}  // namespace

std::string IsoUtc(std::chrono::system_clock::time_point when, int fractionDigits) {
  using namespace std::chrono;
  // Day and time of day are both split from the same floored value, so they always agree.
  const auto micros = floor<microseconds>(when);
  const auto day = floor<days>(micros);
  const year_month_day date{day};
  const hh_mm_ss time{micros - day};
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                 time.hours().count(), time.minutes().count(), time.seconds().count());
  if (fractionDigits > 0) {
    long long fraction = time.subseconds().count();
    // Subseconds are a six-digit count of microseconds; each step drops the last digit, e.g.
    // 123456 with 3 digits becomes 123, printed zero-padded as ".123".
    for (int digits = 6; digits > fractionDigits; --digits) fraction /= 10;
    text += fmt::format(".{:0{}}", fraction, fractionDigits);
  }
  return text + 'Z';
}

std::chrono::system_clock::time_point WallClockOf(std::chrono::steady_clock::time_point when) {
  using namespace std::chrono;
  // Carries the steady time's distance from now over to the system clock, so the result is only as
  // exact as the two now() calls are close together.
  return system_clock::now() + duration_cast<system_clock::duration>(when - steady_clock::now());
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 3);
  // Uppercase pairs with one space between them and none before the first: the bytes 0x02 and 0x50
  // give "02 50".
  for (std::uint8_t byte : bytes) fmt::format_to(std::back_inserter(text), "{}{:02X}", text.empty() ? "" : " ", byte);
  return text;
}

std::string WordHex(std::uint16_t word) { return fmt::format("0x{:04X}", word); }

std::string TraceLine(std::chrono::system_clock::time_point when, std::string_view direction,
                      std::span<const std::uint8_t> bytes) {
  return fmt::format("{} {} {}", IsoUtc(when, kTraceFractionDigits), direction, HexBytes(bytes));
}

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
    // A frame whose bytes run past the end can only be the last thing in the span, so the scan
    // stops there.
    if (available < kFrameSize) {
      frames.push_back(fmt::format("a cut frame, {} of {} bytes", available, kFrameSize));
      break;
    }
    WireFrame frame{};
    std::copy_n(bytes.begin() + static_cast<long>(at), kFrameSize, frame.begin());
    frames.push_back(DescribeFrame(frame));
    at += kFrameSize;
  }
  // Bytes outside frames are counted over the whole span and reported once, after all frame texts,
  // not where they occurred.
  if (outside > 0) frames.push_back(fmt::format("{} byte{} outside frames", outside, outside == 1 ? "" : "s"));
  return frames;
}

}  // namespace sim
