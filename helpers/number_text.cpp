/*
 * Reads a whole text as one long long, in decimal or base 16, and refuses what from_chars does not
 * consume to the end.
 */
#include "helpers/number_text.h"

#include <charconv>

namespace helpers {

std::optional<long long> ReadNumber(std::string_view text, bool hexOnly) {
  // A bare "0x" is not prefixed, so it fails because 'x' stays unread.
  const bool prefixed = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string_view digits = prefixed ? text.substr(2) : text;
  const bool hex = prefixed || hexOnly;
  // from_chars takes a minus in any base, hence this test.
  if (digits.empty() || (hex && digits.front() == '-')) return std::nullopt;
  long long value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace helpers
