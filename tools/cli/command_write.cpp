// write: registers of a machine, or the driver's communication flags.
#include "cli/readings.h"
#include "cli/reply_times.h"
#include "common/joined.h"
#include "common/tool_error.h"
#include "output/interrupt.h"

namespace tool {
namespace {

constexpr long long kLowestWord = -32768;  // written as its 16-bit pattern
constexpr long long kHighestWord = 65535;
constexpr std::uint16_t kHighestFlag = 255;  // the driver keeps the low byte of a single flag write

// The cast keeps the 16-bit pattern of negative inputs: -1 becomes 65535 and -32768 becomes 32768,
// while 0 to 65535 pass through unchanged.
std::vector<std::uint16_t> WordValues(const std::vector<std::string>& texts) {
  std::vector<std::uint16_t> values;
  for (const std::string& text : texts) {
    values.push_back(static_cast<std::uint16_t>(ParseInteger(text, kLowestWord, kHighestWord, "a value")));
  }
  return values;
}

// Only a plain register address is held to one value or a full block of kBlockRegisters; an
// address of any other form takes any count. Text the reader cannot parse still goes through the
// register check: "010120 5 6" gives a count of 2 and a usage error.
void CheckValueCount(const std::string& address, std::size_t count) {
  const hostside::AddressReading reading = hostside::ReadAddressText(address);
  const bool names = reading.address && reading.address->form != AddressForm::kRegister;
  if (names || count == 1 || count == kBlockRegisters) return;
  throw UsageError("a register takes one value and a block of ten registers ten values, not " +
                   std::to_string(count));
}

// Called only once the address has resolved to a flag, since 300 is a valid register value but not
// a valid flag.
void CheckFlagValues(const std::vector<std::uint16_t>& values) {
  for (std::uint16_t value : values) {
    if (value > kHighestFlag) {
      throw UsageError("a communication flag is 0 (enabled) or 1 to 255 (disabled), not " + std::to_string(value));
    }
  }
}

std::string ValuesText(const std::vector<std::uint16_t>& values) {
  std::vector<std::string> words;
  for (std::uint16_t value : values) words.push_back(std::to_string(value));
  return Joined(words, " ");
}

// Widens each word into a present optional<long long>, the element type that NumberListField
// takes.
std::vector<std::optional<long long>> Numbers(const std::vector<std::uint16_t>& values) {
  return {values.begin(), values.end()};
}

// Only a single flag value earns a note, such as "machine 03 disabled" for any non-zero value; a
// register write or several flags get an empty note.
std::string FlagNote(const Target& target, const std::vector<std::uint16_t>& values) {
  if (target.kind != TargetKind::kCommFlag || values.size() != 1) return "";
  return "machine " + MachineText(target.machine()) + (values[0] == 0 ? " enabled" : " disabled");
}

}  // namespace

int RunWrite(CommandContext& context) {
  const std::vector<std::string>& words = context.args.positionals;
  if (words.size() < 2) throw UsageError("write needs an address and at least one value");
  const std::string& address = words.front();
  // Values are parsed and counted before the address is resolved, so a bad value is a usage error
  // before any driver or line work begins.
  const std::vector<std::uint16_t> values = WordValues({words.begin() + 1, words.end()});
  CheckValueCount(address, values.size());

  const Resolution resolution = ResolveForWrite(address, values.size());
  // A refused address returns kExitFailed, not a usage status, and nothing is written.
  if (!resolution.target) {
    context.Complain("address \"" + address + "\" refused: " + resolution.refusal);
    return kExitFailed;
  }
  const Target& target = *resolution.target;
  if (target.kind == TargetKind::kCommFlag) CheckFlagValues(values);

  LineSession& session = context.workspace.session();
  NoticeOnInterrupt(StopNotice(FactsOf(context, session), 2));
  const WriteOutcome write =
      WriteTarget(session.driver(), target, values, FactsOf(context, session), context.args.Has("--verify"));
  const TransferOutcome& outcome = write.transfer;
  auto writer = context.LineWriter(TableLayout::kColumns, session);
  // The register is empty for a flag, which has no register number; read_back is an empty list
  // when nothing was read back, and the note is filled only when the write succeeded.
  Record record{
      TextField("address", address),
      NumberField("machine", target.machine()),
      NumberField("register", target.kind == TargetKind::kCommFlag ? std::nullopt
                                                                    : std::optional<long long>(target.address.registerNumber)),
      NumberField("count", static_cast<long long>(values.size())),
      NumberListField("values", Numbers(values)),
      TextField("result", OutcomeName(outcome.problem)),
      NumberListField("read_back", write.readBack ? Numbers(*write.readBack) : std::vector<std::optional<long long>>{}),
      TextField("note", outcome.problem == Outcome::kDone ? FlagNote(target, values) : ""),
  };
  // Holds only this write's reply time, so the advice and warnings concern the target machine
  // alone.
  MachineReplyTimes times;
  if (outcome.answeredIn) times.Add(target.machine(), *outcome.answeredIn);
  const std::vector<Field> replyFields = ReplyFields(outcome.answeredIn, times.AdviceFor(target.machine()));
  record.insert(record.end(), replyFields.begin(), replyFields.end());
  writer->Write(record);
  writer->Finish();
  for (const std::string& warning : times.NewWarnings(context.inShell)) context.Complain(warning);
  // Outside the shell an interrupt decides the status before the outcome is judged; inside the
  // shell the outcome is still judged.
  if (Interrupted() && !context.inShell) return InterruptedExitStatus();
  if (outcome.problem != Outcome::kDone) {
    context.Complain(address + ": " + outcome.message);
    return kExitFailed;
  }
  // A check with no answer leaves readBack empty, which compares unequal to the values, so it
  // fails with "(no answer)"; a write that itself failed has already returned above.
  if (write.checked && write.readBack != values) {
    context.Complain(address + ": the write was acknowledged, but the registers read back as " +
                     (write.readBack ? ValuesText(*write.readBack) : std::string("(no answer)")));
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace tool
