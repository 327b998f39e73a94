// A tag as a host configures it: a name for a register (or a bit of one) of
// a machine, the type its words are read as, and the scaling and unit of the
// value people see.
#pragma once

#include <optional>
#include <string>

#include "hostlib/address_text.h"
#include "hostlib/value_types.h"

namespace hostside {

struct Tag {
  std::string name;
  std::string addressText;
  Address address;  // a register, or a bit of one: a bit tag is 0 or 1
  ValueType type = ValueType::kU16;
  WordOrder wordOrder = WordOrder::kHighFirst;
  Scaling scaling;
  std::string unit;

  bool IsBit() const { return address.form == AddressForm::kBit; }
  // Registers the tag spans: one, or two for the 32-bit types.
  int RegisterCount() const { return RegistersOf(type); }
  // "bit", or the value type's name.
  std::string TypeName() const { return IsBit() ? "bit" : std::string(ValueTypeName(type)); }
};

// What of a tag a refusal concerns: its address, its scale, or the tag as a whole.
enum class TagPart { kAddress, kScale, kWhole };

struct TagRefusal {
  TagPart part = TagPart::kWhole;
  std::string reason;
};

// Why no host can read or write the tag as it stands; none when it is sound.
std::optional<TagRefusal> CheckTag(const Tag& tag);

}  // namespace hostside
