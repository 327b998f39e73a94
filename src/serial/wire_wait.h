// How long a read that still lacks bytes leaves the line to deliver them. A
// line delivers one character per character time; a reader woken for each
// one spends most of its time in the kernel. Waiting out the missing
// characters' time on the wire before looking again costs one wake-up instead.
#pragma once

#include <cstdint>

#include "serial/device_state.h"

// Nanoseconds one character takes on the wire at the state's rate and framing
// (start bit, data bits, parity bit, stop bits); 0 when the rate is unknown.
std::uint64_t CharacterNanoseconds(const DeviceState& state);

// The wait for `missing` characters of `characterNs` each, never past the
// `remainingNs` left of the read's time-out; none when the rate is unknown.
std::uint64_t WireWaitNanoseconds(std::uint32_t missing, std::uint64_t characterNs, std::uint64_t remainingNs);
