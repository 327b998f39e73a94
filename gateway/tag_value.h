// A tag's value from the registers of its block, and the registers a value
// written to it becomes: the session library's value types, scaled, and bits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "gateway/job.h"
#include "hostlib/value_types.h"

namespace gateway {

// The tag's value from the words of its registers, `words[0]` its first.
double DecodeTag(const Tag& tag, std::span<const std::uint16_t> words);

// The registers for `value`, refused when it does not fit the tag's type.
inline hostside::Encoding EncodeTag(const Tag& tag, double value) {
  return hostside::Encode(tag.type, tag.wordOrder, value, tag.scaling);
}

// Whether `value` moved beyond the tag's deadband since `published`.
bool MovedBeyondDeadband(const Tag& tag, std::optional<double> published, double value);

}  // namespace gateway
