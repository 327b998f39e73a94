/*
 * Turns typed address texts into Targets for reads and writes, and explains the driver's own parse
 * of a text. Reading the text and checking a write are left to the host library's address grammar;
 * this code only picks each target's kind and the text it is shown under. ParseAsDriver asks the
 * driver first and uses the library's grammar only to explain a refusal. DescribeSpec puts an
 * accepted spec into words.
 */
#include "driver/addresses.h"

namespace tool {
namespace {

Resolution Refused(std::string reason) { return Resolution{std::nullopt, std::move(reason)}; }

Resolution Accepted(const std::string& text, TargetKind kind, const Address& address) {
  // A single address keeps the typed text both as its own text and as the text it came from.
  return Resolution{Target{text, kind, address, text}, ""};
}

TargetKind ReadKindOf(const Address& address) {
  switch (address.form) {
    case AddressForm::kStatus: return TargetKind::kStatus;
    case AddressForm::kCommFlag: return TargetKind::kCommFlag;
    case AddressForm::kBit: return TargetKind::kRegisterBit;
    case AddressForm::kRegister: break;
  }
  // A plain register on a block start reads as the whole block of ten; any other register reads
  // alone through its block.
  return address.OnBlockStart() ? TargetKind::kRegisterBlock : TargetKind::kRegister;
}

}  // namespace

ListResolution ResolveListForRead(const std::string& text) {
  const hostside::AddressListReading list = hostside::ReadAddressList(text);
  ListResolution resolution{{}, list.refusal};
  for (const Address& address : list.addresses) {
    // An address that is not a range keeps the typed text and takes its kind from its form.
    if (!list.ranged) {
      resolution.targets.push_back(Target{text, ReadKindOf(address), address, text});
      continue;
    }
    // Each register of a range becomes its own target under its own address text, always as one
    // register. So a register on a block start within a range shows one value, not ten, while
    // asked keeps the typed range.
    resolution.targets.push_back(Target{hostside::AddressText(address), TargetKind::kRegister, address, text});
  }
  return resolution;
}

Resolution ResolveForWrite(const std::string& text, std::size_t valueCount) {
  const hostside::AddressReading reading = hostside::ReadAddressText(text);
  if (!reading.address) return Refused(reading.refusal);
  const Address& address = *reading.address;
  const std::string refusal = hostside::WriteRefusal(address, text, valueCount);
  if (!refusal.empty()) return Refused(refusal);
  // A flag stays a flag target whatever the value count, since a run of flags from MM$COMM on is
  // one write. Otherwise one value writes a register and more values write a block.
  if (address.form == AddressForm::kCommFlag) return Accepted(text, TargetKind::kCommFlag, address);
  return Accepted(text, valueCount == 1 ? TargetKind::kRegister : TargetKind::kRegisterBlock, address);
}

DriverParse ParseAsDriver(DriverSession& driver, const std::string& text, std::int32_t dataType,
                          std::optional<std::int32_t> blockCount) {
  DriverParse parse;
  parse.result = driver.Parse(text, dataType, blockCount, &parse.spec);
  // The driver's first log line is kept even on success, so it can be shown as it is.
  if (!driver.lastLog().empty()) parse.driverLine = driver.lastLog().front().text;
  if (parse.result == kResultDone) return parse;
  const hostside::AddressReading reading = hostside::ReadAddressText(text);
  // The explanation comes from the library's grammar: either its reason why the text is
  // unreadable, or its reason why the driver would refuse a readable one. When neither gives a
  // reason, the driver's numeric result is quoted.
  parse.refusal = reading.address ? hostside::DriverParseRefusal(*reading.address, dataType, blockCount) : reading.refusal;
  if (parse.refusal.empty()) parse.refusal = "the driver refused it (result " + std::to_string(parse.result) + ")";
  return parse;
}

std::string KindName(std::int32_t kind) {
  switch (kind) {
    case kKindRegister: return "register";
    case kKindStatus: return "status";
    case kKindComm: return "comm";
    // An unknown kind is shown as its number.
    default: return std::to_string(kind);
  }
}

std::string DescribeSpec(const AddressSpec& spec, std::optional<std::int32_t> blockCount) {
  const std::string machine = "machine " + MachineText(spec.machine);
  const std::string registers = RegisterNumberText(spec.address);
  switch (spec.kind) {
    case kKindStatus: return "status word of " + machine + ", as the driver last received it";
    case kKindComm:
      // For a run of flags, spec.address is the first machine and the last is spec.address + count
      // - 1, so 5 with a count of 3 names machines 5 to 7.
      if (blockCount && *blockCount > 1) {
        return "communication flags of machines " + MachineText(spec.address) + " to " +
               MachineText(spec.address + *blockCount - 1);
      }
      return "communication flag of machine " + MachineText(spec.address) + " (0 talks to it)";
    default: break;
  }
  // Any block count names a whole block of kBlockRegisters registers from spec.address, whatever
  // the count's value.
  if (blockCount) {
    return "registers " + registers + " to " + RegisterNumberText(spec.address + kBlockRegisters - 1) + " of " + machine;
  }
  if (spec.bit != kWholeWord) return "bit " + std::to_string(spec.bit) + " of register " + registers + " of " + machine;
  return "register " + registers + " of " + machine;
}

}  // namespace tool
