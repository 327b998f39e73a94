// How long an exchange takes on the wire at a baud rate, and the reply
// time-outs that follow from it. A reply is not matched to its request, so a
// time-out shorter than the exchange's own wire time lets the next request
// take a late reply for its own: every time-out a host chooses starts here.
#pragma once

#include <cstdint>

namespace hostside {

inline constexpr int kFrameBytes = 36;
inline constexpr int kBitsPerByte = 10;  // start bit, eight data bits, stop bit
inline constexpr int kTimeoutUnitMs = 10;  // the driver counts time-outs in these
inline constexpr int kLongestTimeoutMs = 60000;
// Room for the machine's turnaround and the host's scheduling.
inline constexpr int kTimeoutMarginMs = 20;

// One 36-byte frame on the wire, in milliseconds.
double FrameWireMs(std::uint32_t baudRate);

// The shortest reply time-out that covers the request and its reply on the
// wire plus the margin, rounded up to whole driver units.
int LeastUsableTimeoutMs(std::uint32_t baudRate);

// A time-out for reads and writes: ample at every rate (500 ms, or more
// where the line is slow).
int DefaultTimeoutMs(std::uint32_t baudRate);

// A time-out for probing many machines, most of them perhaps silent: short,
// but never below the least usable one.
int ProbeTimeoutMs(std::uint32_t baudRate);

// The pause that ends a burst of bytes on the line, for tracing it: five
// byte times, never below 20 ms (a thread's scheduling), so that bytes one
// byte time apart at a slow rate stay one burst. A rate of 0 (the port's
// own, above what 16 bits name) is a fast line.
int QuietGapMs(std::uint32_t baudRate);

// The driver's units for `milliseconds`; a part unit counts whole.
std::int32_t TimeoutUnits(int milliseconds);

}  // namespace hostside
