/*
 * Decodes a tag's register words into a number and judges changes against the deadband.
 */
#include "gateway/tag_value.h"

#include <cmath>

namespace gateway {

double DecodeTag(const Tag& tag, std::span<const std::uint16_t> words) {
  if (tag.IsBit()) return (words[0] >> tag.address.bit) & 1;
  return *hostside::Interpret(tag.type, tag.wordOrder, words, tag.scaling).number;
}

bool MovedBeyondDeadband(const Tag& tag, std::optional<double> published, double value) {
  if (!published) return true;
  // NaN never equals itself, so a change to or from NaN counts as moved, while NaN after NaN does
  // not.
  if (std::isnan(value) || std::isnan(*published)) return std::isnan(value) != std::isnan(*published);
  if (tag.deadband == 0.0) return value != *published;
  return std::fabs(value - *published) > tag.deadband;
}

}  // namespace gateway
