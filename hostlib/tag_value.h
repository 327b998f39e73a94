// A tag's value from the words of its registers, and the words a value
// written to it becomes: the value types, scaled, and bits.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "hostlib/read_plan.h"
#include "hostlib/tag.h"
#include "hostlib/value_types.h"

namespace hostside {

inline std::uint16_t BitOf(std::uint16_t word, int bit) { return static_cast<std::uint16_t>((word >> bit) & 1); }

// The tag's value from the words of its registers, `words[0]` its first.
double DecodeTag(const Tag& tag, std::span<const std::uint16_t> words);

// The words for `value`, refused when it does not fit the tag's type.
inline Encoding EncodeTag(const Tag& tag, double value) {
  return Encode(tag.type, tag.wordOrder, value, tag.scaling);
}

struct TagReading {
  Outcome outcome = Outcome::kDone;
  std::optional<double> value;  // when done
  std::chrono::system_clock::time_point readAt;
};
// The tag's value from the blocks read; none when a block it needs was not read.
std::optional<TagReading> ReadingOf(const Tag& tag, const BlockReads& reads);

}  // namespace hostside
