// A tag's value from the registers of its block, and the registers that a
// value written to it becomes: 16-bit, bit, and 32-bit types over two
// registers in either word order, with scale and offset (value = raw * scale
// + offset).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gateway/job.h"

namespace gateway {

// The tag's value from the words of its registers, `words[0]` its first.
double DecodeTag(const Tag& tag, std::span<const std::uint16_t> words);

struct Encoding {
  std::vector<std::uint16_t> words;  // one a register, when the value fits
  std::string refusal;               // why it does not
};

// The registers for `value`, refused when it is out of the type's range or
// not a whole number where the type holds whole numbers only.
Encoding EncodeTag(const Tag& tag, double value);

// Whether `value` moved beyond the tag's deadband since `published`.
bool MovedBeyondDeadband(const Tag& tag, std::optional<double> published, double value);

}  // namespace gateway
