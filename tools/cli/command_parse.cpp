// parse: an address as the driver's parsers see it.
#include "cli/command.h"
#include "common/tool_error.h"
#include "driver/addresses.h"

namespace tool {
namespace {

std::optional<long long> Unless(std::int32_t value, std::int32_t sentinel) {
  return value == sentinel ? std::nullopt : std::optional<long long>(value);
}

// The record without the driver's internal markers: a flag address names its
// machine in `address` (and 110 in `machine`), a whole word has bit 255.
std::optional<long long> MachineOf(const AddressSpec& spec) {
  return spec.kind == kKindComm ? spec.address : spec.machine;
}

std::optional<long long> RegisterOf(const AddressSpec& spec) {
  return spec.kind == kKindRegister ? std::optional<long long>(spec.address) : std::nullopt;
}

// A text the driver takes but the documented forms do not: what a host
// would get if a user typed it.
std::string GrammarNote(const std::string& text, bool accepted) {
  const hostside::AddressReading reading = hostside::ReadAddressText(text);
  if (!accepted || reading.address) return "";
  return "the driver takes this text, but it is none of the documented forms (" + reading.refusal +
         "); torva refuses it";
}

}  // namespace

int RunParse(CommandContext& context) {
  if (context.args.positionals.size() != 1) throw UsageError("parse takes one address");
  const std::string& text = context.args.positionals.front();
  const auto dataType = static_cast<std::int32_t>(context.args.Integer("--type").value_or(0));
  const std::optional<long long> block = context.args.Integer("--block");
  const std::optional<std::int32_t> blockCount =
      block ? std::optional<std::int32_t>(static_cast<std::int32_t>(*block)) : std::nullopt;

  const DriverParse parse = ParseAsDriver(context.workspace.driver(), text, dataType, blockCount);
  const bool accepted = parse.result == kResultDone;
  const AddressSpec& spec = parse.spec;
  const Record record{
      TextField("text", text),
      TextField("parser", blockCount ? "block" : "single"),
      NumberField("data_type", dataType),
      NumberField("block_count", block),
      BooleanField("accepted", accepted),
      NumberField("result", parse.result),
      NumberField("machine", accepted ? MachineOf(spec) : std::nullopt),
      TextField("kind", accepted ? KindName(spec.kind) : ""),
      ForScriptsOnly(NumberField("kind_code", accepted ? std::optional<long long>(spec.kind) : std::nullopt)),
      NumberField("address", accepted ? RegisterOf(spec) : std::nullopt),
      NumberField("bit", accepted ? Unless(spec.bit, kWholeWord) : std::nullopt),
      NumberField("width", accepted ? std::optional<long long>(spec.width) : std::nullopt),
      TextField("meaning", accepted ? DescribeSpec(spec, blockCount) : ""),
      TextField("note", GrammarNote(text, accepted)),
      TextField("reason", parse.refusal),
      TextField("driver_log", parse.driverLine),
  };
  auto writer = context.Writer(TableLayout::kVertical);
  writer->Write(record);
  writer->Finish();
  if (accepted) return kExitOk;
  context.Complain("address \"" + text + "\" refused: " + parse.refusal);
  return kExitFailed;
}

}  // namespace tool
