// Address texts as users type them, read by the session library's grammar,
// and what the tool makes of them: which values a read shows, what a write
// sends, and, for `parse`, what the driver's own parsers make of a text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hostlib/address_rules.h"
#include "hostlib/address_text.h"
#include "hostlib/driver_session.h"

namespace tool {

using hostside::Address;
using hostside::AddressForm;
using hostside::DriverSession;
using hostside::kBitDataType;
using hostside::kBlockRegisters;
using hostside::MachineText;
using hostside::RegisterAddressText;
using hostside::RegisterNumberText;

enum class TargetKind {
  kRegisterBlock,  // MMRRRR with RRRR a multiple of 10: ten registers
  kRegister,       // MMRRRR: one register (read through its block)
  kRegisterBit,    // MMRRRRBB: one bit of a register (read through its block)
  kStatus,         // MM$STAT: the driver's record of the machine's status word
  kCommFlag,       // MM$COMM: the driver's communication flag of the machine
};


struct Target {
  std::string text;  // as typed; a register of a range or machine list: its own address
  TargetKind kind;
  Address address;
  std::string asked;  // the address text it came from, as typed

  int machine() const { return address.machine; }
};

struct Resolution {
  std::optional<Target> target;
  std::string refusal;  // why the address was refused
};

// One address (a register on a block boundary reads the whole block), or the
// registers of a range or machine list, each shown alone.
struct ListResolution {
  std::vector<Target> targets;
  std::string refusal;
};
ListResolution ResolveListForRead(const std::string& text);
// `valueCount` values: one for a register or flag; ten for a register block;
// up to 100 for a run of flags from MM$COMM on.
Resolution ResolveForWrite(const std::string& text, std::size_t valueCount);

// What the driver's parser makes of a text, as a host's tag configuration
// hands it over, with the tool's own reason when it refuses.
struct DriverParse {
  ResultCode result = kResultDone;
  AddressSpec spec{};
  std::string refusal;
  std::string driverLine;  // the driver's log line about it, shown as it is
};
DriverParse ParseAsDriver(DriverSession& driver, const std::string& text, std::int32_t dataType,
                          std::optional<std::int32_t> blockCount);

// What an accepted address names, in words.
std::string DescribeSpec(const AddressSpec& spec, std::optional<std::int32_t> blockCount);
std::string KindName(std::int32_t kind);

}  // namespace tool
