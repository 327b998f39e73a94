// The address texts users type for their tags, read by this library's own
// grammar before anything reaches the driver:
//
//   MMRRRR     register RRRR (0000-9999) of machine MM (00-99)
//   MMRRRRBB   bit BB (00-15) of that register
//   MM$STAT    the status word the driver keeps for machine MM
//   MM$COMM    the driver's communication flag of machine MM
//
// Digits only, letters in either case, nothing before or after. A text of
// any other shape is refused with the form it came closest to.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace hostside {

inline constexpr int kMachines = 100;
inline constexpr int kRegisters = 10000;
inline constexpr int kBlockRegisters = 10;
inline constexpr int kWordBits = 16;

enum class AddressForm { kRegister, kBit, kStatus, kCommFlag };

struct Address {
  AddressForm form = AddressForm::kRegister;
  int machine = 0;
  int registerNumber = 0;  // kRegister, kBit
  int bit = 0;             // kBit

  // The first register of the block of ten that holds this register.
  int BlockStart() const { return registerNumber / kBlockRegisters * kBlockRegisters; }
  bool OnBlockStart() const { return registerNumber % kBlockRegisters == 0; }
  bool operator==(const Address&) const = default;
};

struct AddressReading {
  std::optional<Address> address;
  std::string refusal;  // why the text is no address, with the form expected
};

AddressReading ReadAddressText(const std::string& text);

// Many registers in one text, besides one address:
//   MMRRRR-MMRRRR    the registers from the first to the last, of one machine
//   MACHINES:RRRR    register RRRR of each machine listed, MACHINES being
//                    numbers and ranges such as 01-05,07 (RRRR-RRRR for a
//                    range of registers of each)
// `ranged` tells the caller that the text was a range or list, whose
// registers are each shown alone (a single MMRRRR reads a whole block).
struct AddressListReading {
  std::vector<Address> addresses;
  bool ranged = false;
  std::string refusal;
};
AddressListReading ReadAddressList(const std::string& text);

// "07", "0123", "070123", "07012305", "07$STAT", "07$COMM".
std::string MachineText(int machine);
std::string RegisterNumberText(int registerNumber);
std::string RegisterAddressText(int machine, int registerNumber);
std::string AddressText(const Address& address);

}  // namespace hostside
