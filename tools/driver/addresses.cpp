#include "driver/addresses.h"

namespace tool {
namespace {

constexpr std::int32_t kFlagRunMachines = hostside::kMachines;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

Resolution Refused(std::string reason) { return Resolution{std::nullopt, std::move(reason)}; }

Resolution Accepted(const std::string& text, TargetKind kind, const Address& address) {
  return Resolution{Target{text, kind, address, text}, ""};
}

TargetKind ReadKindOf(const Address& address) {
  switch (address.form) {
    case AddressForm::kStatus: return TargetKind::kStatus;
    case AddressForm::kCommFlag: return TargetKind::kCommFlag;
    case AddressForm::kBit: return TargetKind::kRegisterBit;
    case AddressForm::kRegister: break;
  }
  return address.OnBlockStart() ? TargetKind::kRegisterBlock : TargetKind::kRegister;
}

std::string FlagRunPastLastMachine(int firstMachine, std::size_t count) {
  return "the flags of machines " + MachineText(firstMachine) + " on, " + std::to_string(count) +
         " of them, run past machine 99";
}

// Why a text the grammar accepts is refused with this data type and parser:
// the rules the driver's parsers apply, told in the tool's words.
std::string ReasonForTypeAndBlock(const Address& address, std::int32_t dataType,
                                  std::optional<std::int32_t> blockCount) {
  const bool dollarForm = address.form == AddressForm::kStatus || address.form == AddressForm::kCommFlag;
  if (dollarForm && dataType > 1) return "$STAT and $COMM addresses are for data types 0 and 1 only";
  if (address.form == AddressForm::kStatus && blockCount) return "$STAT has no block form";
  if (address.form == AddressForm::kCommFlag && blockCount && address.machine + *blockCount > kFlagRunMachines) {
    return FlagRunPastLastMachine(address.machine, static_cast<std::size_t>(*blockCount));
  }
  if (address.form == AddressForm::kBit && (blockCount || dataType != kBitDataType)) {
    return "a bit number (7th and 8th characters) is allowed only in a single address of data type 6";
  }
  if (address.form == AddressForm::kRegister && dataType == kBitDataType && !blockCount) {
    return "data type 6 names a bit: add its number 00 to 15 after the register (MMRRRRBB)";
  }
  if (address.form == AddressForm::kRegister && blockCount && !address.OnBlockStart()) {
    return "a block of registers starts at a register that is a multiple of 10, e.g. " +
           RegisterAddressText(address.machine, address.BlockStart());
  }
  if (address.form == AddressForm::kRegister && blockCount && *blockCount != kBlockRegisters) {
    return "a block of registers holds exactly 10 registers";
  }
  return "";
}

}  // namespace

ListResolution ResolveListForRead(const std::string& text) {
  const hostside::AddressListReading list = hostside::ReadAddressList(text);
  ListResolution resolution{{}, list.refusal};
  for (const Address& address : list.addresses) {
    if (!list.ranged) {
      resolution.targets.push_back(Target{text, ReadKindOf(address), address, text});
      continue;
    }
    resolution.targets.push_back(Target{hostside::AddressText(address), TargetKind::kRegister, address, text});
  }
  return resolution;
}

Resolution ResolveForWrite(const std::string& text, std::size_t valueCount) {
  const hostside::AddressReading reading = hostside::ReadAddressText(text);
  if (!reading.address) return Refused(reading.refusal);
  const Address& address = *reading.address;
  switch (address.form) {
    case AddressForm::kStatus:
      return Refused(Quoted(text) + " is the driver's record of the machine's status word; it cannot be written");
    case AddressForm::kBit: return Refused("a single bit cannot be written; write the whole register (MMRRRR)");
    case AddressForm::kCommFlag:
      if (address.machine + valueCount > static_cast<std::size_t>(kFlagRunMachines)) {
        return Refused(FlagRunPastLastMachine(address.machine, valueCount));
      }
      return Accepted(text, TargetKind::kCommFlag, address);
    case AddressForm::kRegister: break;
  }
  if (valueCount == 1) return Accepted(text, TargetKind::kRegister, address);
  if (!address.OnBlockStart()) {
    return Refused("a block of registers starts at a register that is a multiple of 10, e.g. " +
                   RegisterAddressText(address.machine, address.BlockStart()));
  }
  return Accepted(text, TargetKind::kRegisterBlock, address);
}

DriverParse ParseAsDriver(DriverSession& driver, const std::string& text, std::int32_t dataType,
                          std::optional<std::int32_t> blockCount) {
  DriverParse parse;
  parse.result = driver.Parse(text, dataType, blockCount, &parse.spec);
  if (!driver.lastLog().empty()) parse.driverLine = driver.lastLog().front().text;
  if (parse.result == kResultDone) return parse;
  const hostside::AddressReading reading = hostside::ReadAddressText(text);
  parse.refusal = reading.address ? ReasonForTypeAndBlock(*reading.address, dataType, blockCount) : reading.refusal;
  if (parse.refusal.empty()) parse.refusal = "the driver refused it (result " + std::to_string(parse.result) + ")";
  return parse;
}

std::string KindName(std::int32_t kind) {
  switch (kind) {
    case kKindRegister: return "register";
    case kKindStatus: return "status";
    case kKindComm: return "comm";
    default: return std::to_string(kind);
  }
}

std::string DescribeSpec(const AddressSpec& spec, std::optional<std::int32_t> blockCount) {
  const std::string machine = "machine " + MachineText(spec.machine);
  const std::string registers = RegisterNumberText(spec.address);
  switch (spec.kind) {
    case kKindStatus: return "status word of " + machine + ", as the driver last received it";
    case kKindComm:
      if (blockCount && *blockCount > 1) {
        return "communication flags of machines " + MachineText(spec.address) + " to " +
               MachineText(spec.address + *blockCount - 1);
      }
      return "communication flag of machine " + MachineText(spec.address) + " (0 talks to it)";
    default: break;
  }
  if (blockCount) {
    return "registers " + registers + " to " + RegisterNumberText(spec.address + kBlockRegisters - 1) + " of " + machine;
  }
  if (spec.bit != kWholeWord) return "bit " + std::to_string(spec.bit) + " of register " + registers + " of " + machine;
  return "register " + registers + " of " + machine;
}

}  // namespace tool
