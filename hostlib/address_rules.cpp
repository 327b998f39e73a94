/*
 * Checks parsed addresses against the driver's parser rules and against what a write may target.
 * Each refusal is a sentence for people, and an empty string means allowed. DriverParseRefusal
 * tries its rules in a fixed order, so the first failing rule gives the reason. WriteRefusal
 * decides by the address form and the number of values.
 */
#include "hostlib/address_rules.h"

namespace hostside {
namespace {

std::string FlagRunPastLastMachine(int firstMachine, std::size_t count) {
  return "the flags of machines " + MachineText(firstMachine) + " on, " + std::to_string(count) +
         " of them, run past machine 99";
}

// Machines count from 0, so 2 flags from machine 98 fit (98+2=100) but 3 do not.
bool FlagRunFits(int firstMachine, std::size_t count) {
  return static_cast<std::size_t>(firstMachine) + count <= static_cast<std::size_t>(kMachines);
}

std::string BlockStartRefusal(const Address& address) {
  return "a block of registers starts at a register that is a multiple of 10, e.g. " +
         RegisterAddressText(address.machine, address.BlockStart());
}

}  // namespace

std::string DriverParseRefusal(const Address& address, std::int32_t dataType, std::optional<std::int32_t> blockCount) {
  const bool dollarForm = address.form == AddressForm::kStatus || address.form == AddressForm::kCommFlag;
  if (dollarForm && dataType > 1) return "$STAT and $COMM addresses are for data types 0 and 1 only";
  if (address.form == AddressForm::kStatus && blockCount) return "$STAT has no block form";
  if (address.form == AddressForm::kCommFlag && blockCount &&
      !FlagRunFits(address.machine, static_cast<std::size_t>(*blockCount))) {
    return FlagRunPastLastMachine(address.machine, static_cast<std::size_t>(*blockCount));
  }
  // A bit form is refused in blocks and for every type but 6, while a plain register with type 6
  // is refused only outside a block.
  if (address.form == AddressForm::kBit && (blockCount || dataType != kBitDataType)) {
    return "a bit number (7th and 8th characters) is allowed only in a single address of data type 6";
  }
  if (address.form == AddressForm::kRegister && dataType == kBitDataType && !blockCount) {
    return "data type 6 names a bit: add its number 00 to 15 after the register (MMRRRRBB)";
  }
  // The block start comes before the count, so 070125 in a block names 070120 whatever the count.
  if (address.form == AddressForm::kRegister && blockCount && !address.OnBlockStart()) {
    return BlockStartRefusal(address);
  }
  if (address.form == AddressForm::kRegister && blockCount && *blockCount != kBlockRegisters) {
    return "a block of registers holds exactly 10 registers";
  }
  return "";
}

std::string WriteRefusal(const Address& address, const std::string& text, std::size_t valueCount) {
  switch (address.form) {
    case AddressForm::kStatus:
      return "\"" + text + "\" is the driver's record of the machine's status word; it cannot be written";
    case AddressForm::kBit: return "a single bit cannot be written; write the whole register (MMRRRR)";
    case AddressForm::kCommFlag:
      return FlagRunFits(address.machine, valueCount) ? "" : FlagRunPastLastMachine(address.machine, valueCount);
    case AddressForm::kRegister: break;
  }
  // One value may go anywhere, and more need only a start on a multiple of 10: 3 values from
  // 070120 pass, 2 from 070121 do not.
  return valueCount == 1 || address.OnBlockStart() ? "" : BlockStartRefusal(address);
}

}  // namespace hostside
