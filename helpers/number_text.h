// Numbers as people type them to the simulator and the host tool, read one
// way for both: decimal (a leading minus allowed), or hexadecimal after 0x.
#pragma once

#include <optional>
#include <string_view>

namespace helpers {

// None when `text` is not wholly such a number (blanks, a plus sign, a
// minus after 0x, digits past the range of long long). `hexOnly` reads
// hexadecimal digits without the 0x as well (bytes of noise).
std::optional<long long> ReadNumber(std::string_view text, bool hexOnly = false);

}  // namespace helpers
