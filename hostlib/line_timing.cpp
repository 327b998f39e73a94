/*
 * Turns a baud rate into wire times and reply time-outs. FrameWireMs gives one frame's time.
 * LeastUsableTimeoutMs covers a request and its reply plus the margin, and the default and probe
 * time-outs are built on that floor. At 9600 baud a frame takes 37.5 ms and the least usable
 * time-out is 100 ms.
 */
#include "hostlib/line_timing.h"

#include <algorithm>
#include <cmath>

namespace hostside {
namespace {

constexpr int kReadTimeoutFloorMs = 500;
constexpr int kProbeTimeoutFloorMs = 100;
constexpr int kQuietGapFloorMs = 20;
constexpr double kQuietGapBytes = 5;

int RoundUpToUnit(double milliseconds) {
  // Rounds up to whole driver units, so 95 ms becomes 100.
  return static_cast<int>(std::ceil(milliseconds / kTimeoutUnitMs)) * kTimeoutUnitMs;
}

}  // namespace

double FrameWireMs(std::uint32_t baudRate) {
  // A rate of 0 is divided as 1, which gives 360000 ms instead of a division by zero.
  return 1000.0 * kFrameBytes * kBitsPerByte / static_cast<double>(std::max<std::uint32_t>(baudRate, 1));
}

int LeastUsableTimeoutMs(std::uint32_t baudRate) {
  const double exchange = 2 * FrameWireMs(baudRate) + kTimeoutMarginMs;
  // The cap keeps the int conversion in range at very low rates; callers then clamp to the longest
  // time-out.
  return RoundUpToUnit(std::min(exchange, 2.0 * kLongestTimeoutMs));
}

int DefaultTimeoutMs(std::uint32_t baudRate) {
  return std::min(kLongestTimeoutMs, std::max(kReadTimeoutFloorMs, 2 * LeastUsableTimeoutMs(baudRate)));
}

int ProbeTimeoutMs(std::uint32_t baudRate) {
  return std::min(kLongestTimeoutMs, std::max(kProbeTimeoutFloorMs, LeastUsableTimeoutMs(baudRate) + kTimeoutMarginMs));
}

int QuietGapMs(std::uint32_t baudRate) {
  // Here a rate of 0 is a fast line, while the time-outs treat it as the slowest.
  if (baudRate == 0) return kQuietGapFloorMs;
  const double byteMs = FrameWireMs(baudRate) / kFrameBytes;
  return std::max(kQuietGapFloorMs, static_cast<int>(std::ceil(kQuietGapBytes * byteMs)));
}

std::int32_t TimeoutUnits(int milliseconds) { return (milliseconds + kTimeoutUnitMs - 1) / kTimeoutUnitMs; }

}  // namespace hostside
