/*
 * Checks a tag against rules in a fixed order and returns the first one it breaks, naming the part
 * concerned; none means every rule held.
 */
#include "hostlib/tag.h"

namespace hostside {

std::optional<TagRefusal> CheckTag(const Tag& tag) {
  if (tag.address.form != AddressForm::kRegister && !tag.IsBit()) {
    return TagRefusal{TagPart::kAddress, "a tag names a register (MMRRRR) or a bit of one (MMRRRRBB)"};
  }
  // The second register of a 32-bit tag must still lie below kRegisters.
  if (tag.RegisterCount() == 2 && tag.address.registerNumber + 1 >= kRegisters) {
    return TagRefusal{TagPart::kAddress, "a 32-bit tag takes two registers: 9999 has no register after it"};
  }
  // Only an exact zero is refused.
  if (tag.scaling.scale == 0.0) return TagRefusal{TagPart::kScale, "scale may not be 0"};
  if (tag.IsBit() && !tag.scaling.Identity()) {
    return TagRefusal{TagPart::kWhole, "a bit tag is 0 or 1: it takes no scale or offset"};
  }
  return std::nullopt;
}

}  // namespace hostside
