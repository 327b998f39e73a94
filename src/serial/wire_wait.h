// How long a read that still lacks bytes leaves the line to deliver them. A
// line delivers one character per character time; a reader woken for each
// one spends most of its time in the kernel. Sleeping while the missing
// characters cross the wire costs one wake-up instead. The sleep ends one
// character early and the last is waited for as it comes: a sleep ends late
// by the time the bytes already read had been waiting, and by the timer's
// slack, and the read would end that much after its last byte.
#pragma once

#include <cstdint>

#include "serial/device_state.h"

// Nanoseconds one character takes on the wire at the state's rate and framing
// (start bit, data bits, parity bit, stop bits); 0 when the rate is unknown.
std::uint64_t CharacterNanoseconds(const DeviceState& state);

// The sleep for `missing` characters of `characterNs` each: all but the last
// one's time on the wire, never past the `remainingNs` left of the read's
// time-out; none when the rate is unknown or one character is missing.
std::uint64_t WireWaitNanoseconds(std::uint32_t missing, std::uint64_t characterNs, std::uint64_t remainingNs);
