/*
 * Turns typed address texts into Address values and back. ReadAddressText takes the dollar form
 * when a '$' appears and the digit form otherwise. ReadAddressList looks first for ':' (a list of
 * machines), then for '-' (a range within one machine), and otherwise reads one address. Each end
 * of a range goes back through ReadAddressText. Refusals name the forms expected, and the text
 * functions pad machine and register numbers with zeros to two and four digits.
 */
#include "hostlib/address_text.h"

#include <algorithm>
#include <cctype>

namespace hostside {
namespace {

constexpr std::size_t kRegisterLength = 6;
constexpr std::size_t kBitLength = 8;
constexpr std::size_t kMachineDigits = 2;
constexpr char kForms[] = "an address is MMRRRR (6 digits), MMRRRRBB (8 digits, a bit), MM$STAT or MM$COMM";

// Every caller checks the length first; an empty stretch counts as all digits.
bool AllDigits(const std::string& text, std::size_t from, std::size_t count) {
  return std::all_of(text.begin() + static_cast<long>(from), text.begin() + static_cast<long>(from + count),
                     [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Called only on stretches of at most four digits already checked, so stoi neither throws nor
// overflows here.
int Number(const std::string& text, std::size_t from, std::size_t count) {
  return std::stoi(text.substr(from, count));
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The first character that is not a digit, for the refusal.
std::string FirstStrayCharacter(const std::string& text) {
  // Positions count from 1; an all-digit text gives "", so the refusal then starts with the forms.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      return "the character '" + std::string(1, text[i]) + "' is not allowed (position " + std::to_string(i + 1) +
             "): ";
    }
  }
  return "";
}

AddressReading Refused(std::string why) { return AddressReading{std::nullopt, std::move(why)}; }

AddressReading ReadDollarForm(const std::string& text) {
  // Upper-casing lets "07$stat" through as "07$STAT".
  const std::string upper = Upper(text);
  // The name is everything after the machine digits, so "07$STATX" is refused whole.
  const std::string name = upper.substr(kMachineDigits);
  if (name != "$STAT" && name != "$COMM") {
    return Refused("after the machine number comes $STAT or $COMM, nothing else; " + std::string(kForms));
  }
  // Tested after the name, so "A7$STAT" gets the machine-number reason.
  if (!AllDigits(upper, 0, kMachineDigits)) return Refused("the machine number in front of " + name + " must be 00 to 99");
  Address address;
  address.form = name == "$STAT" ? AddressForm::kStatus : AddressForm::kCommFlag;
  address.machine = Number(upper, 0, kMachineDigits);
  return AddressReading{address, ""};
}

AddressReading ReadDigitForm(const std::string& text) {
  // A wrong length reports the first stray character as well as the count: "07A1" names 'A' at
  // position 3 and 4 characters.
  if (text.size() != kRegisterLength && text.size() != kBitLength) {
    return Refused(FirstStrayCharacter(text) + "\"" + text + "\" has " + std::to_string(text.size()) +
                   " characters: " + kForms);
  }
  if (!AllDigits(text, 0, text.size())) return Refused(FirstStrayCharacter(text) + kForms);
  Address address;
  address.machine = Number(text, 0, kMachineDigits);
  address.registerNumber = Number(text, kMachineDigits, kRegisterLength - kMachineDigits);
  if (text.size() == kBitLength) {
    address.form = AddressForm::kBit;
    address.bit = Number(text, kRegisterLength, kBitLength - kRegisterLength);
    // Two bit digits allow up to 99, so 07012316 is refused here as bit 16.
    if (address.bit >= kWordBits) {
      return Refused("bit number " + std::to_string(address.bit) + " is too large: bits are numbered 00 to 15");
    }
  }
  return AddressReading{address, ""};
}

constexpr std::size_t kRegisterDigits = kRegisterLength - kMachineDigits;
constexpr char kListForms[] =
    "a range is MMRRRR-MMRRRR (one machine), a list MACHINES:RRRR such as 01-05,07:0120";

struct NumberRange {
  int first = 0;
  int last = 0;
};

// "07" or "01-05" of `digits` digits each; none when the text is not so.
std::optional<NumberRange> ReadNumberRange(const std::string& text, std::size_t digits) {
  // Without a dash both ends are the same text, so "07" reads as 7 to 7. A second dash stays in
  // the last part and fails its length test.
  const std::size_t dash = text.find('-');
  const std::string first = text.substr(0, dash);
  const std::string last = dash == std::string::npos ? first : text.substr(dash + 1);
  const auto isNumber = [digits](const std::string& part) { return part.size() == digits && AllDigits(part, 0, digits); };
  if (!isNumber(first) || !isNumber(last)) return std::nullopt;
  const NumberRange range{std::stoi(first), std::stoi(last)};
  // Reversed ranges such as "05-01" are refused rather than swapped.
  if (range.first > range.last) return std::nullopt;
  return range;
}

std::vector<std::string> SplitAtCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The loop runs once past the last comma, and with no comma npos - start takes the rest.
  // "01,,03" thus yields an empty middle part, which the number test refuses.
  for (std::size_t comma = text.find(','); ; comma = text.find(',', start)) {
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

AddressListReading RefusedList(std::string why) { return AddressListReading{{}, true, std::move(why)}; }

void AddRegisters(std::vector<Address>& to, int machine, NumberRange registers) {
  for (int number = registers.first; number <= registers.last; ++number) {
    to.push_back(Address{AddressForm::kRegister, machine, number, 0});
  }
}

AddressListReading ReadMachineList(const std::string& text) {
  const std::size_t colon = text.find(':');
  // ReadAddressList sends only texts with ':' here, so colon is found. "01-05,07:0120-0121" gives
  // 12 addresses.
  const std::optional<NumberRange> registers = ReadNumberRange(text.substr(colon + 1), kRegisterDigits);
  if (!registers) return RefusedList("after ':' come four register digits RRRR or a range RRRR-RRRR; " + std::string(kListForms));
  AddressListReading list;
  list.ranged = true;
  for (const std::string& part : SplitAtCommas(text.substr(0, colon))) {
    const std::optional<NumberRange> machines = ReadNumberRange(part, kMachineDigits);
    if (!machines) return RefusedList("\"" + part + "\" is no machine number MM or range MM-MM; " + std::string(kListForms));
    // Addresses come in the order written, machine by machine, with each machine's registers
    // ascending.
    for (int machine = machines->first; machine <= machines->last; ++machine) AddRegisters(list.addresses, machine, *registers);
  }
  return list;
}

AddressListReading ReadRegisterRange(const std::string& text) {
  const std::size_t dash = text.find('-');
  // Each end is read as a whole address, so a bit, a $ form or a further dash in either end fails
  // the register test below.
  const AddressReading first = ReadAddressText(text.substr(0, dash));
  const AddressReading last = ReadAddressText(text.substr(dash + 1));
  const auto isRegister = [](const AddressReading& reading) {
    return reading.address && reading.address->form == AddressForm::kRegister;
  };
  if (!isRegister(first) || !isRegister(last)) return RefusedList("both ends of a range are MMRRRR; " + std::string(kListForms));
  if (first.address->machine != last.address->machine) {
    return RefusedList("a range stays within one machine; for several machines write MACHINES:RRRR-RRRR");
  }
  if (first.address->registerNumber > last.address->registerNumber) return RefusedList("a range runs from the lower register to the higher");
  AddressListReading list;
  list.ranged = true;
  // 070120-070123 gives registers 120 to 123 of machine 7.
  AddRegisters(list.addresses, first.address->machine, {first.address->registerNumber, last.address->registerNumber});
  return list;
}

}  // namespace

AddressListReading ReadAddressList(const std::string& text) {
  // ':' is tested before '-', so "01-05:0120" is a machine list, not a register range.
  if (text.find(':') != std::string::npos) return ReadMachineList(text);
  if (text.find('-') != std::string::npos) return ReadRegisterRange(text);
  AddressReading single = ReadAddressText(text);
  // A single address is never ranged, whatever its form.
  if (!single.address) return AddressListReading{{}, false, single.refusal};
  return AddressListReading{{*single.address}, false, ""};
}

AddressReading ReadAddressText(const std::string& text) {
  if (text.find('$') != std::string::npos) {
    // The first '$' must sit at index 2, so "7$STAT" and "007$STAT" are refused here. A later '$'
    // falls to ReadDollarForm's name test.
    if (text.size() < kMachineDigits || text.find('$') != kMachineDigits) {
      return Refused("'$' stands only after a two-digit machine number, as in MM$STAT and MM$COMM");
    }
    return ReadDollarForm(text);
  }
  return ReadDigitForm(text);
}

std::string MachineText(int machine) {
  std::string text = std::to_string(machine);
  // Pads to two digits but never cuts: 7 gives "07", 123 stays "123".
  return text.size() < kMachineDigits ? std::string(kMachineDigits - text.size(), '0') + text : text;
}

std::string RegisterNumberText(int registerNumber) {
  std::string text = std::to_string(registerNumber);
  constexpr std::size_t kDigits = kRegisterLength - kMachineDigits;
  // Likewise four digits: 120 gives "0120".
  return text.size() < kDigits ? std::string(kDigits - text.size(), '0') + text : text;
}

std::string RegisterAddressText(int machine, int registerNumber) {
  return MachineText(machine) + RegisterNumberText(registerNumber);
}

std::string AddressText(const Address& address) {
  switch (address.form) {
    case AddressForm::kStatus: return MachineText(address.machine) + "$STAT";
    case AddressForm::kCommFlag: return MachineText(address.machine) + "$COMM";
    // The bit is padded to two digits: bit 5 gives "05".
    case AddressForm::kBit: return RegisterAddressText(address.machine, address.registerNumber) + (address.bit < 10 ? "0" : "") + std::to_string(address.bit);
    case AddressForm::kRegister: break;
  }
  return RegisterAddressText(address.machine, address.registerNumber);
}

}  // namespace hostside
