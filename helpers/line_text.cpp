/*
 * Formats times and line bytes as text. IsoUtc truncates a system-clock instant to microseconds,
 * splits it into a UTC date and a time of day, and appends as many fraction digits as asked.
 * HexBytes and PrintableText dump raw bytes. TraceLine joins a six-digit stamp, the direction and
 * the hex dump, separated by blanks.
 */
#include "helpers/line_text.h"

#include <fmt/format.h>

namespace helpers {

std::string IsoUtc(std::chrono::system_clock::time_point when, int fractionDigits) {
  using namespace std::chrono;
  const auto micros = floor<microseconds>(when);
  const auto day = floor<days>(micros);
  const year_month_day date{day};
  const hh_mm_ss time{micros - day};
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                 time.hours().count(), time.minutes().count(), time.seconds().count());
  if (fractionDigits > 0) {
    long long fraction = time.subseconds().count();
    // The fraction starts as six digits of microseconds and is cut by division, not rounded:
    // 123987 µs with 3 digits gives ".123".
    for (int digits = 6; digits > fractionDigits; --digits) fraction /= 10;
    text += fmt::format(".{:0{}}", fraction, fractionDigits);
  }
  return text + 'Z';
}

std::chrono::system_clock::time_point WallClockOf(std::chrono::steady_clock::time_point when) {
  using namespace std::chrono;
  // Carries the instant's offset from steady now over to system now: an instant 2 s before steady
  // now becomes 2 s before system now.
  return system_clock::now() + duration_cast<system_clock::duration>(when - steady_clock::now());
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 3);
  // The blank goes in only once text holds a byte, so no blank leads or trails, and no bytes give
  // "".
  for (std::uint8_t byte : bytes) fmt::format_to(std::back_inserter(text), "{}{:02X}", text.empty() ? "" : " ", byte);
  return text;
}

std::string PrintableText(std::string_view text) {
  std::string printable;
  printable.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Only 0x20 to 0x7E stay as they are, so a tab becomes \x09 and DEL \x7F.
    if (byte >= 0x20 && byte < 0x7F) {
      printable.push_back(c);
    } else {
      fmt::format_to(std::back_inserter(printable), "\\x{:02X}", byte);
    }
  }
  return printable;
}

std::string WordHex(std::uint16_t word) { return fmt::format("0x{:04X}", word); }

std::string TraceLine(std::chrono::system_clock::time_point when, std::string_view direction,
                      std::span<const std::uint8_t> bytes) {
  return fmt::format("{} {} {}", IsoUtc(when, kTraceFractionDigits), direction, HexBytes(bytes));
}

}  // namespace helpers
