/*
 * Reads and writes an address as text: six digits for a register, eight for a bit of a register,
 * or a two-digit machine number followed by $STAT or $COMM. ReadAddressText sends any text holding
 * '$' to the dollar reader and the rest to the digit reader; each returns either an Address or a
 * refusal that names the accepted forms. The writing functions zero-pad the machine to two digits
 * and the register to four, so text they write for numbers in range reads back as the same
 * address.
 */
#include "session/address_text.h"

#include <algorithm>
#include <cctype>

namespace hostside {
namespace {

// The digit forms are two machine digits then four register digits (MMRRRR); the bit form appends
// two bit digits, giving eight.
constexpr std::size_t kRegisterLength = 6;
constexpr std::size_t kBitLength = 8;
constexpr std::size_t kMachineDigits = 2;
constexpr char kForms[] = "an address is MMRRRR (6 digits), MMRRRRBB (8 digits, a bit), MM$STAT or MM$COMM";

// Callers must keep from + count within text, because the iterators are not checked against its
// end.
bool AllDigits(const std::string& text, std::size_t from, std::size_t count) {
  return std::all_of(text.begin() + static_cast<long>(from), text.begin() + static_cast<long>(from + count),
                     [](unsigned char c) { return std::isdigit(c) != 0; });
}

int Number(const std::string& text, std::size_t from, std::size_t count) {
  return std::stoi(text.substr(from, count));
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The first character that is not a digit, for the refusal.
std::string FirstStrayCharacter(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      return "the character '" + std::string(1, text[i]) + "' is not allowed (position " + std::to_string(i + 1) +
             "): ";
    }
  }
  // Empty when every character is a digit, so the refusal then begins with the length or the list
  // of forms alone.
  return "";
}

AddressReading Refused(std::string why) { return AddressReading{std::nullopt, std::move(why)}; }

AddressReading ReadDollarForm(const std::string& text) {
  // Upper-casing lets "01$stat" or "01$Comm" match $STAT and $COMM.
  const std::string upper = Upper(text);
  // ReadAddressText has already put the first '$' at index 2, so name starts with that '$' and
  // covers the rest of the text.
  const std::string name = upper.substr(kMachineDigits);
  if (name != "$STAT" && name != "$COMM") {
    return Refused("after the machine number comes $STAT or $COMM, nothing else; " + std::string(kForms));
  }
  // The name is checked first, so this refusal can say which of the two names followed the bad
  // machine number.
  if (!AllDigits(upper, 0, kMachineDigits)) return Refused("the machine number in front of " + name + " must be 00 to 99");
  Address address;
  address.form = name == "$STAT" ? AddressForm::kStatus : AddressForm::kCommFlag;
  address.machine = Number(upper, 0, kMachineDigits);
  return AddressReading{address, ""};
}

AddressReading ReadDigitForm(const std::string& text) {
  // Length is checked before digits: "01a23" (five characters) gets the length refusal, with the
  // stray 'a' at position 3 named in front of it.
  if (text.size() != kRegisterLength && text.size() != kBitLength) {
    return Refused(FirstStrayCharacter(text) + "\"" + text + "\" has " + std::to_string(text.size()) +
                   " characters: " + kForms);
  }
  if (!AllDigits(text, 0, text.size())) return Refused(FirstStrayCharacter(text) + kForms);
  Address address;
  // Worked example: "01012305" gives machine 1 (digits 0-1), register 123 (digits 2-5) and bit 5
  // (digits 6-7).
  address.machine = Number(text, 0, kMachineDigits);
  address.registerNumber = Number(text, kMachineDigits, kRegisterLength - kMachineDigits);
  if (text.size() == kBitLength) {
    address.form = AddressForm::kBit;
    address.bit = Number(text, kRegisterLength, kBitLength - kRegisterLength);
    // Two digits can reach 99, so bits at or above kWordBits are refused here rather than by the
    // digit check.
    if (address.bit >= kWordBits) {
      return Refused("bit number " + std::to_string(address.bit) + " is too large: bits are numbered 00 to 15");
    }
  }
  return AddressReading{address, ""};
}

}  // namespace

AddressReading ReadAddressText(const std::string& text) {
  if (text.find('$') != std::string::npos) {
    // A '$' anywhere but index 2, as in "1$STAT" or "$STAT01", is refused before the dollar reader
    // sees it.
    if (text.size() < kMachineDigits || text.find('$') != kMachineDigits) {
      return Refused("'$' stands only after a two-digit machine number, as in MM$STAT and MM$COMM");
    }
    return ReadDollarForm(text);
  }
  return ReadDigitForm(text);
}

std::string MachineText(int machine) {
  std::string text = std::to_string(machine);
  // Worked example: machine 7 becomes "07"; numbers already two or more characters long are left
  // as they are.
  return text.size() < kMachineDigits ? std::string(kMachineDigits - text.size(), '0') + text : text;
}

std::string RegisterNumberText(int registerNumber) {
  std::string text = std::to_string(registerNumber);
  constexpr std::size_t kDigits = kRegisterLength - kMachineDigits;
  return text.size() < kDigits ? std::string(kDigits - text.size(), '0') + text : text;
}

std::string RegisterAddressText(int machine, int registerNumber) {
  return MachineText(machine) + RegisterNumberText(registerNumber);
}

std::string AddressText(const Address& address) {
  switch (address.form) {
    case AddressForm::kStatus: return MachineText(address.machine) + "$STAT";
    case AddressForm::kCommFlag: return MachineText(address.machine) + "$COMM";
    // The bit is padded to two digits, so machine 1, register 123, bit 5 is written "01012305".
    case AddressForm::kBit: return RegisterAddressText(address.machine, address.registerNumber) + (address.bit < 10 ? "0" : "") + std::to_string(address.bit);
    case AddressForm::kRegister: break;
  }
  return RegisterAddressText(address.machine, address.registerNumber);
}

}  // namespace hostside
