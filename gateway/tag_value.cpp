#include "gateway/tag_value.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <limits>

namespace gateway {
namespace {

std::uint32_t Join(const Tag& tag, std::span<const std::uint16_t> words) {
  const std::uint32_t first = words[0];
  const std::uint32_t second = words[1];
  return tag.wordOrder == WordOrder::kHighFirst ? (first << 16 | second) : (second << 16 | first);
}

std::vector<std::uint16_t> Split(const Tag& tag, std::uint32_t raw) {
  const auto high = static_cast<std::uint16_t>(raw >> 16);
  const auto low = static_cast<std::uint16_t>(raw & 0xFFFF);
  if (tag.wordOrder == WordOrder::kHighFirst) return {high, low};
  return {low, high};
}

double RawValue(const Tag& tag, std::span<const std::uint16_t> words) {
  switch (tag.type) {
    case TagType::kU16: return words[0];
    case TagType::kI16: return static_cast<std::int16_t>(words[0]);
    case TagType::kBit: return (words[0] >> tag.address.bit) & 1;
    case TagType::kU32: return Join(tag, words);
    case TagType::kI32: return static_cast<std::int32_t>(Join(tag, words));
    case TagType::kF32: return std::bit_cast<float>(Join(tag, words));
  }
  return 0;
}

struct Range {
  double least;
  double most;
};

Range IntegerRange(TagType type) {
  switch (type) {
    case TagType::kI16: return {-32768.0, 32767.0};
    case TagType::kU32: return {0.0, 4294967295.0};
    case TagType::kI32: return {-2147483648.0, 2147483647.0};
    default: return {0.0, 65535.0};
  }
}

}  // namespace

double DecodeTag(const Tag& tag, std::span<const std::uint16_t> words) {
  return RawValue(tag, words) * tag.scale + tag.offset;
}

Encoding EncodeTag(const Tag& tag, double value) {
  if (!std::isfinite(value)) return {{}, "the value is not a finite number"};
  const double raw = (value - tag.offset) / tag.scale;
  if (tag.type == TagType::kF32) {
    if (std::fabs(raw) > std::numeric_limits<float>::max()) return {{}, "the value does not fit a 32-bit float"};
    return {Split(tag, std::bit_cast<std::uint32_t>(static_cast<float>(raw))), ""};
  }
  const double whole = std::round(raw);
  if (std::fabs(raw - whole) > 1e-9 * std::max(1.0, std::fabs(raw))) {
    return {{}, fmt::format("{} is {} in the register, not a whole number", value, raw)};
  }
  const Range range = IntegerRange(tag.type);
  if (whole < range.least || whole > range.most) {
    return {{}, fmt::format("{} is {} in the register, outside {} to {} of {}", value, whole, range.least, range.most,
                            TagTypeName(tag.type))};
  }
  if (tag.RegisterCount() == 2) {
    const auto raw32 = static_cast<std::uint32_t>(static_cast<std::int64_t>(whole));
    return {Split(tag, raw32), ""};
  }
  return {{static_cast<std::uint16_t>(static_cast<std::int32_t>(whole))}, ""};
}

bool MovedBeyondDeadband(const Tag& tag, std::optional<double> published, double value) {
  if (!published) return true;
  if (std::isnan(value) || std::isnan(*published)) return std::isnan(value) != std::isnan(*published);
  if (tag.deadband == 0.0) return value != *published;
  return std::fabs(value - *published) > tag.deadband;
}

}  // namespace gateway
