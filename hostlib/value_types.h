// What a register's 16 bits stand for, as users of polling tools choose it:
// unsigned or signed words, hexadecimal or binary text, or 32-bit integers
// and floats made of two consecutive registers, scaled and offset.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hostside {

enum class ValueType { kU16, kI16, kHex, kBin, kU32, kI32, kF32 };

// Which of two consecutive registers holds the high word of a 32-bit value.
enum class WordOrder { kHighFirst, kLowFirst };

// "u16", "i16", "hex", "bin", "u32", "i32", "f32".
std::optional<ValueType> ValueTypeNamed(std::string_view name);
// "hi-lo", "lo-hi".
std::optional<WordOrder> WordOrderNamed(std::string_view name);
// "hi-lo, lo-hi", for messages.
std::string WordOrderNames();

// Registers a value of the type takes: 1 or 2.
int RegistersOf(ValueType type);
// The most registers a value type takes.
inline constexpr int kMostTagRegisters = 2;

struct Scaling {
  double scale = 1;
  double offset = 0;
  bool Identity() const { return scale == 1 && offset == 0; }
};

// A value read: a number (scaled as asked), or a text for hex and bin.
struct TypedValue {
  std::optional<double> number;
  std::string text;  // as shown: "70000", "-1.5", "0x1F40", "0001 1111 0100 0000"
};

// `words` holds RegistersOf(type) words in register order.
TypedValue Interpret(ValueType type, WordOrder order, std::span<const std::uint16_t> words, Scaling scaling);

// "u16", "i16", "hex", "bin", "u32", "i32", "f32".
std::string_view ValueTypeName(ValueType type);

struct Encoding {
  std::vector<std::uint16_t> words;  // RegistersOf(type) words in register order, when the value fits
  std::string refusal;               // why it does not
};

// The registers that `value` becomes, its scaling undone: refused when it is
// not finite, outside the type's range, or between the whole steps of an
// integer type. hex and bin take a 16-bit word as u16 does.
Encoding Encode(ValueType type, WordOrder order, double value, Scaling scaling);

}  // namespace hostside
