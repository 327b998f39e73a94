/*
 * Converts between the words a device's registers hold and the values a user sees or types.
 * Interpret combines one or two words by WordOrder, reinterprets them as the chosen type and
 * applies scale and offset. Encode undoes the scaling, checks the result against the type and
 * splits it back into words. kTypes and kWordOrders serve both to parse names and to name values
 * back.
 */
#include "hostlib/value_types.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace hostside {
namespace {

struct Named {
  std::string_view name;
  ValueType type;
};

constexpr std::array<Named, 7> kTypes{{{"u16", ValueType::kU16},
                                       {"i16", ValueType::kI16},
                                       {"hex", ValueType::kHex},
                                       {"bin", ValueType::kBin},
                                       {"u32", ValueType::kU32},
                                       {"i32", ValueType::kI32},
                                       {"f32", ValueType::kF32}}};

constexpr std::array<std::pair<std::string_view, WordOrder>, 2> kWordOrders{
    {{"hi-lo", WordOrder::kHighFirst}, {"lo-hi", WordOrder::kLowFirst}}};

// Example: words {0x0001, 0x1170} read hi-lo give 0x00011170, 70000; lo-hi reads the same words as
// 0x11700001.
std::uint32_t Combined(WordOrder order, std::span<const std::uint16_t> words) {
  const std::uint32_t high = order == WordOrder::kHighFirst ? words[0] : words[1];
  const std::uint32_t low = order == WordOrder::kHighFirst ? words[1] : words[0];
  return high << 16 | low;
}

// Groups of four bits, high first.
std::string BinaryText(std::uint16_t word) {
  // 0x1F40 becomes 0001111101000000, then "0001 1111 0100 0000".
  const std::string bits = fmt::format("{:016b}", word);
  return bits.substr(0, 4) + ' ' + bits.substr(4, 4) + ' ' + bits.substr(8, 4) + ' ' + bits.substr(12, 4);
}

double Raw(ValueType type, WordOrder order, std::span<const std::uint16_t> words) {
  switch (type) {
    // The default serves u16; hex and bin never get here, as Interpret returns for them first.
    case ValueType::kI16: return static_cast<std::int16_t>(words[0]);
    case ValueType::kU32: return Combined(order, words);
    case ValueType::kI32: return static_cast<std::int32_t>(Combined(order, words));
    case ValueType::kF32: return std::bit_cast<float>(Combined(order, words));
    default: return words[0];
  }
}

// The inverse of Combined: 70000 gives {0x0001, 0x1170} hi-lo and {0x1170, 0x0001} lo-hi.
std::vector<std::uint16_t> Split(WordOrder order, std::uint32_t raw) {
  const auto high = static_cast<std::uint16_t>(raw >> 16);
  const auto low = static_cast<std::uint16_t>(raw & 0xFFFF);
  if (order == WordOrder::kHighFirst) return {high, low};
  return {low, high};
}

struct Range {
  double least;
  double most;
};

Range IntegerRange(ValueType type) {
  switch (type) {
    case ValueType::kI16: return {-32768.0, 32767.0};
    case ValueType::kU32: return {0.0, 4294967295.0};
    case ValueType::kI32: return {-2147483648.0, 2147483647.0};
    default: return {0.0, 65535.0};
  }
}

// Ten significant digits: every 32-bit integer whole, a scaled value without
// the noise of binary fractions (0.1, not 0.10000000000000853).
TypedValue Number(double value) { return TypedValue{value, fmt::format("{:.10g}", value)}; }

}  // namespace

std::optional<ValueType> ValueTypeNamed(std::string_view name) {
  for (const Named& named : kTypes) {
    if (named.name == name) return named.type;
  }
  return std::nullopt;
}

std::optional<WordOrder> WordOrderNamed(std::string_view name) {
  for (const auto& [orderName, order] : kWordOrders) {
    if (orderName == name) return order;
  }
  return std::nullopt;
}

std::string WordOrderNames() { return std::string(kWordOrders[0].first) + ", " + std::string(kWordOrders[1].first); }

int RegistersOf(ValueType type) {
  return type == ValueType::kU32 || type == ValueType::kI32 || type == ValueType::kF32 ? 2 : 1;
}

TypedValue Interpret(ValueType type, WordOrder order, std::span<const std::uint16_t> words, Scaling scaling) {
  if (type == ValueType::kHex) return TypedValue{std::nullopt, fmt::format("0x{:04X}", words[0])};
  if (type == ValueType::kBin) return TypedValue{std::nullopt, BinaryText(words[0])};
  // An unscaled float keeps its own shortest text; any scaling goes through double and Number's
  // ten significant digits.
  if (type == ValueType::kF32 && scaling.Identity()) {
    const float value = std::bit_cast<float>(Combined(order, words));
    return TypedValue{value, fmt::format("{}", value)};  // the shortest text that reads back as this float
  }
  return Number(Raw(type, order, words) * scaling.scale + scaling.offset);
}

}  // namespace hostside

namespace hostside {

std::string_view ValueTypeName(ValueType type) {
  for (const Named& named : kTypes) {
    if (named.type == type) return named.name;
  }
  // Only a value outside the seven in kTypes gets "?".
  return "?";
}

Encoding Encode(ValueType type, WordOrder order, double value, Scaling scaling) {
  if (!std::isfinite(value)) return {{}, "the value is not a finite number"};
  // Undoes Interpret's raw * scale + offset: with scale 10 and offset 5, the value 105 becomes raw
  // 10.
  const double raw = (value - scaling.offset) / scaling.scale;
  if (type == ValueType::kF32) {
    // Anything within float range is accepted and rounded to the nearest float, losing digits
    // beyond its precision.
    if (!std::isfinite(raw) || std::fabs(raw) > std::numeric_limits<float>::max()) {
      return {{}, "the value does not fit a 32-bit float"};
    }
    return {Split(order, std::bit_cast<std::uint32_t>(static_cast<float>(raw))), ""};
  }
  const double whole = std::round(raw);
  // A tolerance of one billionth, relative above magnitude 1, absorbs rounding from the division:
  // 70000.00000001 is taken as 70000, while 12.5 is refused.
  if (std::fabs(raw - whole) > 1e-9 * std::max(1.0, std::fabs(raw))) {
    return {{}, fmt::format("{} is {} in the register, not a whole number", value, raw)};
  }
  const Range range = IntegerRange(type);
  if (whole < range.least || whole > range.most) {
    return {{}, fmt::format("{} is {} in the register, outside {} to {} of {}", value, whole, range.least,
                            range.most, ValueTypeName(type))};
  }
  // Passing through int64 keeps negatives in two's complement: -1 as i32 becomes 0xFFFFFFFF, and
  // as i16 its low word 0xFFFF.
  const auto raw32 = static_cast<std::uint32_t>(static_cast<std::int64_t>(whole));
  if (RegistersOf(type) == 2) return {Split(order, raw32), ""};
  return {{static_cast<std::uint16_t>(raw32)}, ""};
}

}  // namespace hostside
