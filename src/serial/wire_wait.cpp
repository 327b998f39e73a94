#include "serial/wire_wait.h"

#include <algorithm>

namespace {

constexpr std::uint64_t kNanosecondsPerSecond = 1'000'000'000;

// Stop bits in half bits, by the state's code: one, one and a half, two.
std::uint64_t StopHalfBits(std::uint8_t stopBits) { return stopBits == 0 ? 2 : stopBits == 1 ? 3 : 4; }

}  // namespace

std::uint64_t CharacterNanoseconds(const DeviceState& state) {
  if (state.baudRate == 0) return 0;
  const std::uint64_t halfBits = 2 * (1 + std::uint64_t{state.dataBits} + (state.parity != 0 ? 1 : 0)) +
                                 StopHalfBits(state.stopBits);
  return halfBits * kNanosecondsPerSecond / (2 * std::uint64_t{state.baudRate});
}

std::uint64_t WireWaitNanoseconds(std::uint32_t missing, std::uint64_t characterNs, std::uint64_t remainingNs) {
  const std::uint64_t beforeTheLast = missing > 0 ? missing - 1 : 0;
  if (characterNs == 0) return 0;
  // Compared by division first: a long read at a slow rate must not wrap round.
  const std::uint64_t wireNs = beforeTheLast <= remainingNs / characterNs ? beforeTheLast * characterNs : UINT64_MAX;
  const std::uint64_t earlyNs = wireNs > kWakeMarginNs ? wireNs - kWakeMarginNs : 0;
  return std::min(earlyNs, remainingNs);
}
