// The wait a read leaves the line for the bytes it still lacks: their time on
// the wire at the port's rate and framing, cut at the read's deadline, and
// none where the rate is unknown.
#include <gtest/gtest.h>

#include <cstdint>

#include "serial/wire_wait.h"

namespace {

constexpr std::uint64_t kForever = UINT64_MAX;

DeviceState Framing(std::uint32_t baudRate, std::uint8_t dataBits, std::uint8_t parity, std::uint8_t stopBits) {
  DeviceState state;
  state.baudRate = baudRate;
  state.dataBits = dataBits;
  state.parity = parity;
  state.stopBits = stopBits;
  return state;
}

TEST(WireWait, CharacterTimeCountsStartDataParityAndStopBits) {
  struct Case {
    DeviceState state;
    std::uint64_t expectedNs;
  };
  const Case cases[] = {
      {Framing(19200, 8, 0, 0), 520'833},     // 10 bits
      {Framing(115200, 8, 0, 0), 86'805},     // 10 bits
      {Framing(9600, 8, 2, 0), 1'145'833},    // 11 bits: even parity
      {Framing(9600, 8, 0, 2), 1'145'833},    // 11 bits: two stop bits
      {Framing(9600, 7, 1, 2), 1'145'833},    // 11 bits
      {Framing(300, 5, 0, 1), 25'000'000},    // 7.5 bits: one and a half stop bits
      {Framing(1'000'000, 8, 3, 2), 12'000},  // 12 bits
      {Framing(0, 8, 0, 0), 0},               // rate unknown
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharacterNanoseconds(c.state), c.expectedNs)
        << c.state.baudRate << " baud, " << int{c.state.dataBits} << " data bits, parity " << int{c.state.parity}
        << ", stop bits " << int{c.state.stopBits};
  }
}

// All but the last missing byte's time on the wire, less the wake margin:
// the last is waited for as it arrives, so that the read ends with it.
TEST(WireWait, MissingBytesAreGivenTheirWireTimeButNeverPastTheDeadline) {
  struct Case {
    std::uint32_t missing;
    std::uint32_t baudRate;
    std::uint64_t remainingNs;
    std::uint64_t expectedNs;
  };
  const Case cases[] = {
      {34, 19200, kForever, 33 * 520'833 - kWakeMarginNs},
      {34, 19200, 1'000'000'000, 33 * 520'833 - kWakeMarginNs},
      {34, 19200, 5'000'000, 5'000'000},  // the deadline comes first
      {34, 19200, 0, 0},                  // the deadline has passed
      {2, 19200, kForever, 520'833 - kWakeMarginNs},
      {1, 19200, kForever, 0},  // the last byte is waited for as it comes
      {35, 57600, kForever, 34 * 173'611 - kWakeMarginNs},
      {34, 115200, kForever, 33 * 86'805 - kWakeMarginNs},
      {2, 115200, kForever, 0},  // a character time is within the margin
      {0, 115200, kForever, 0},  // nothing missing
      {34, 0, kForever, 0},      // rate unknown: no wait
      {65535, 1, kForever, 65534ull * 10'000'000'000 - kWakeMarginNs},  // the slowest rate, the longest read
      {UINT32_MAX, 1, 3'600'000'000'000, 3'600'000'000'000},             // no wrap-round
  };
  for (const Case& c : cases) {
    const std::uint64_t characterNs = CharacterNanoseconds(Framing(c.baudRate, 8, 0, 0));
    EXPECT_EQ(WireWaitNanoseconds(c.missing, characterNs, c.remainingNs), c.expectedNs)
        << c.missing << " bytes missing at " << c.baudRate << " baud, " << c.remainingNs << " ns left";
  }
}

}  // namespace
