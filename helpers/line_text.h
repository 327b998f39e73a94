// How the programs around the driver write times and bytes of the line as
// text, one way for all of them (the simulator, the host tool, the gateway): ISO-8601 UTC
// time stamps and hexadecimal byte dumps, and the trace line made of both.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace helpers {

// "2026-12-11T08:32:26.123Z" with `fractionDigits` digits of the second (0 to 6).
std::string IsoUtc(std::chrono::system_clock::time_point when, int fractionDigits = 3);

// The wall-clock time of a steady-clock instant, for stamping recorded events.
std::chrono::system_clock::time_point WallClockOf(std::chrono::steady_clock::time_point when);

// "02 2F 00 ...": two upper-case digits a byte, one blank between bytes.
std::string HexBytes(std::span<const std::uint8_t> bytes);

// `text` for a message: printable ASCII as it is, every other byte as \xNN,
// so that what a user typed or a peer sent cannot garble or cut the message.
std::string PrintableText(std::string_view text);

// "0x0BB8": a 16-bit word as registers and status words are shown.
std::string WordHex(std::uint16_t word);

// Time stamps of trace lines carry microseconds.
inline constexpr int kTraceFractionDigits = 6;

// The form of a trace line, as help texts describe it.
inline constexpr char kTraceLineForm[] = "YYYY-MM-DDTHH:MM:SS.ffffffZ RX|TX 02 2F ...";

// "2026-12-11T08:32:26.123456Z TX 02 2F 00 ...": one trace line, with the
// direction as the program that writes it sees it.
std::string TraceLine(std::chrono::system_clock::time_point when, std::string_view direction,
                      std::span<const std::uint8_t> bytes);

}  // namespace helpers
