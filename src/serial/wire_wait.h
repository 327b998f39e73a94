// How long a read that still lacks bytes leaves the line to deliver them. A
// line delivers one character per character time; a reader woken for each
// one spends most of its time in the kernel. Sleeping while the missing
// characters cross the wire costs one wake-up instead. The sleep ends one
// character and kWakeMarginNs early, and the last character is waited for as
// it comes: a sleep ends late by the timer's slack (50 us by default) and the
// wake-up, and the bytes already read may have waited up to a character time,
// so that a read that slept to the end would end that much after its last
// byte (about 50 us at 115,200 baud, measured).
#pragma once

#include <cstdint>

#include "serial/device_state.h"

// Nanoseconds one character takes on the wire at the state's rate and framing
// (start bit, data bits, parity bit, stop bits); 0 when the rate is unknown.
std::uint64_t CharacterNanoseconds(const DeviceState& state);

inline constexpr std::uint64_t kWakeMarginNs = 100'000;

// The sleep for `missing` characters of `characterNs` each: all but the last
// one's time on the wire less the wake margin, never past the `remainingNs`
// left of the read's time-out; none when the rate is unknown or the wire time
// before the last character is within the margin.
std::uint64_t WireWaitNanoseconds(std::uint32_t missing, std::uint64_t characterNs, std::uint64_t remainingNs);
