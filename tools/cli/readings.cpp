/*
 * Turns targets and their read outcomes into output records. ReadAndShow builds the value view
 * from the options, adds companion registers for 32-bit types, and reads everything. It then
 * complains about failures and new time-out advice, and asks ReadingRecords for records of the
 * asked targets only. ReadingRecords puts every word read into one map keyed by machine and
 * register, so a typed value can draw on a companion's read. It walks the targets in runs: JSON
 * gets one block record per run or block, other formats one record per reading.
 */
#include "cli/readings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <span>

#include "cli/reply_times.h"
#include "common/tool_error.h"
#include "helpers/line_text.h"
#include "output/interrupt.h"

namespace tool {
namespace {

// For people, a failed read's note is the outcome's name with dashes turned into spaces; a
// successful read keeps the reading's own note.
std::string PeopleNote(const Reading& reading, Outcome problem) {
  if (problem == Outcome::kDone) return reading.note;
  std::string name = OutcomeName(problem);
  for (char& c : name) c = c == '-' ? ' ' : c;
  return name;
}

using RegisterValues = std::map<std::pair<int, int>, std::uint16_t>;

// Only word readings that have both a value and a register are kept; bits are left out. A register
// read twice keeps the value from the later outcome.
RegisterValues ValuesOf(const std::vector<TransferOutcome>& outcomes) {
  RegisterValues values;
  for (const TransferOutcome& outcome : outcomes) {
    for (const Reading& reading : outcome.readings) {
      if (reading.value && reading.registerNumber && !reading.bit) values[{reading.machine, *reading.registerNumber}] = *reading.value;
    }
  }
  return values;
}

// A block read as 32-bit values shows five of them, from even offsets.
bool SecondHalf(const Target& target, int registerNumber, const ValueView& view) {
  // Example: a block starting at register 100, read as a 32-bit type, treats 101, 103 and so on as
  // second halves. Single register targets never count as a second half.
  return view.TwoRegisters() && target.kind == TargetKind::kRegisterBlock &&
         (registerNumber - target.address.BlockStart()) % 2 == 1;
}

// The value of a register (and the one after it, for a 32-bit type) as the
// view reads it; none when a word it needs was not read.
std::optional<hostside::TypedValue> TypedAt(int machine, int registerNumber, const RegisterValues& values,
                                            const ValueView& view) {
  // Without --type the word is read as unsigned 16-bit, so scaling alone still has a type to apply
  // to.
  const hostside::ValueType type = view.type.value_or(hostside::ValueType::kU16);
  const int count = hostside::RegistersOf(type);
  std::array<std::uint16_t, 2> words{};
  // Every word the type needs must have been read: a 32-bit value at register 100 needs both 100
  // and 101, or there is no value at all.
  for (int i = 0; i < count; ++i) {
    const auto found = values.find({machine, registerNumber + i});
    if (found == values.end()) return std::nullopt;
    words[static_cast<std::size_t>(i)] = found->second;
  }
  return hostside::Interpret(type, view.order, std::span<const std::uint16_t>(words.data(), static_cast<std::size_t>(count)), view.scaling);
}

// A value of a number type that is no number: a float's NaN or infinity.
bool NoNumber(const std::optional<hostside::TypedValue>& typed) {
  // A value that has no number part, such as hex or bin text, never counts as no number.
  return typed && typed->number && !std::isfinite(*typed->number);
}

// The value as the view reads it: a number, a text for hex and bin, or none.
// A value that is no number is null, so that a typed field or array holds
// numbers only; the record's note says what it was.
Field TypedField(const std::optional<hostside::TypedValue>& typed) {
  // A missing value, an empty text and a non-finite number all become a null number field named
  // typed.
  if (!typed || typed->text.empty() || NoNumber(typed)) return NumberField("typed", std::nullopt);
  if (typed->number) return NumberFieldText("typed", typed->text);
  return TextField("typed", typed->text);
}

// "typed value of 020130 is -nan (no number)".
std::string NoNumberNote(int machine, int registerNumber, const hostside::TypedValue& typed) {
  return "typed value of " + RegisterAddressText(machine, registerNumber) + " is " + typed.text + " (no number)";
}

std::string JoinedNotes(const std::string& first, const std::string& second) {
  if (first.empty() || second.empty()) return first + second;
  return first + "; " + second;
}

void AppendReplyFields(Record& record, const std::optional<hostside::ReplyTime>& answeredIn,
                       const std::optional<hostside::TimeoutAdvice>& advice) {
  const std::vector<Field> fields = ReplyFields(answeredIn, advice);
  record.insert(record.end(), fields.begin(), fields.end());
}

// One value read (or the failure of a read) as a record.
Record ReadingRecord(const Reading& reading, const TransferOutcome& outcome, bool timeForPeople,
                     const std::optional<Field>& typed, const std::string& typedNote,
                     const std::optional<hostside::TimeoutAdvice>& advice) {
  const Outcome problem = outcome.problem;
  const std::optional<std::uint16_t> value = reading.value;
  const bool isWord = value && !reading.bit;
  // Example: word 0xFFFE gives signed -2, which differs from 65534, so people see it; word 0x0005
  // gives 5, the same value, so people get a null signed field.
  const std::optional<long long> signedValue =
      isWord ? std::optional<long long>(static_cast<std::int16_t>(*value)) : std::nullopt;
  const bool signedDiffers = signedValue && *signedValue != static_cast<long long>(*value);
  Field time = TextField("time", helpers::IsoUtc(outcome.readAt));
  Record record{
      timeForPeople ? time : ForScriptsOnly(time),
      TextField("address", reading.address),
      NumberField("machine", reading.machine),
      NumberField("register", reading.registerNumber),
      NumberField("bit", reading.bit),
      NumberField("value", value),
      TextField("hex", isWord ? helpers::WordHex(*value) : ""),
      ForScriptsOnly(NumberField("signed", signedValue)),
      ForPeopleOnly(NumberField("signed", signedDiffers ? signedValue : std::nullopt)),
      ForScriptsOnly(TextField("result", OutcomeName(problem))),
      ForScriptsOnly(TextField("note", JoinedNotes(reading.note, typedNote))),
      ForPeopleOnly(TextField("note", JoinedNotes(PeopleNote(reading, problem), typedNote))),
  };
  // Only when a type or scaling was asked for, then in every record.
  if (typed) record.insert(record.end() - 3, *typed);
  // The reply fields go at the very end. The typed field, when present, was inserted ahead of the
  // last three fields: the script result and the two notes.
  AppendReplyFields(record, outcome.answeredIn, advice);
  return record;
}

// How many targets from `first` on make one block record: the consecutive
// registers of one machine that one range or list names. A target that
// stands alone is 1.
std::size_t RunLength(const std::vector<Target>& targets, std::size_t first, std::size_t end) {
  const Target& start = targets[first];
  std::size_t next = first + 1;
  // Only single registers join runs; a block target, or any other kind, is a record of its own.
  if (start.kind != TargetKind::kRegister) return 1;
  // Example: targets 100, 101 and 102 of machine 3 from one asked text make a run of 3; a gap,
  // another machine or another asked text ends it. The run never passes `end`, so companions
  // beyond the shown targets are never drawn into a run.
  while (next < end && targets[next].kind == TargetKind::kRegister && targets[next].asked == start.asked &&
         targets[next].machine() == start.machine() &&
         targets[next].address.registerNumber == targets[next - 1].address.registerNumber + 1) {
    ++next;
  }
  return next - first;
}

// The registers of a block record's targets, in order.
std::vector<int> RegistersOf(std::span<const Target> targets) {
  std::vector<int> registers;
  for (const Target& target : targets) {
    // A single register adds itself; a block adds kBlockRegisters registers counted from its
    // start.
    if (target.kind != TargetKind::kRegisterBlock) {
      registers.push_back(target.address.registerNumber);
      continue;
    }
    for (int i = 0; i < kBlockRegisters; ++i) registers.push_back(target.address.BlockStart() + i);
  }
  return registers;
}

// The registers `targets` name of one machine as one record: the values
// (null where a read failed) and what derives from them as arrays, and the
// first failure as the result.
Record BlockRecord(std::span<const Target> targets, std::span<const TransferOutcome> outcomes,
                   const RegisterValues& values, const ValueView& view,
                   const std::optional<hostside::TimeoutAdvice>& advice) {
  // RunLength keeps every target of a run on one machine, and a block target makes a run of one,
  // so the first target's machine holds for all.
  const int machine = targets.front().machine();
  const std::vector<int> registers = RegistersOf(targets);
  std::vector<std::optional<long long>> words, signedWords;
  std::vector<Field> hex, typed;
  std::string notes;
  for (const int number : registers) {
    const auto found = values.find({machine, number});
    const bool read = found != values.end();
    // A register that was not read keeps its place as a null, so values, signed and hex line up
    // with the register list.
    words.push_back(read ? std::optional<long long>(found->second) : std::nullopt);
    signedWords.push_back(read ? std::optional<long long>(static_cast<std::int16_t>(found->second)) : std::nullopt);
    hex.push_back(read ? TextField("", helpers::WordHex(found->second)) : NumberField("", std::nullopt));
    // Second halves still appear in values, hex and signed but get no typed entry, so for a 32-bit
    // block the typed array is half as long.
    if (SecondHalf(targets.front(), number, view)) continue;
    const std::optional<hostside::TypedValue> value = TypedAt(machine, number, values, view);
    typed.push_back(TypedField(value));
    if (NoNumber(value)) notes = JoinedNotes(notes, NoNumberNote(machine, number, *value));
  }
  // The record's result is the first failure in target order, or done when every read succeeded.
  const auto failed = std::find_if(outcomes.begin(), outcomes.end(),
                                   [](const TransferOutcome& outcome) { return outcome.problem != Outcome::kDone; });
  const Outcome problem = failed != outcomes.end() ? failed->problem : Outcome::kDone;
  // The reply time shown is the slowest of the run's exchanges, and the time shown is the latest
  // read. `when` starts at the clock's epoch, so any real read time replaces it.
  std::optional<hostside::ReplyTime> slowest;
  std::chrono::system_clock::time_point when;
  for (const TransferOutcome& outcome : outcomes) {
    slowest = hostside::Slower(slowest, outcome.answeredIn);
    when = std::max(when, outcome.readAt);
  }
  // A block address as typed; the registers of a range from first to last.
  const std::string address = targets.front().kind == TargetKind::kRegisterBlock
                                  ? targets.front().text
                                  : RegisterAddressText(machine, registers.front()) + "-" +
                                        RegisterAddressText(machine, registers.back());
  Record record{
      TextField("time", helpers::IsoUtc(when)),
      TextField("address", address),
      NumberField("machine", machine),
      NumberField("register", registers.front()),
      NumberField("count", static_cast<long long>(registers.size())),
      NumberListField("values", words),
      ListField("hex", hex),
      NumberListField("signed", signedWords),
      TextField("result", OutcomeName(problem)),
  };
  // The typed array goes just before the result, as in single records; a note is added only when
  // some value was no number.
  if (view.Typed()) record.insert(record.end() - 1, ListField("typed", typed));
  if (!notes.empty()) record.push_back(TextField("note", notes));
  AppendReplyFields(record, slowest, advice);
  return record;
}

}  // namespace

ExplainedLine FactsOf(const CommandContext& context, const LineSession& session) {
  // Line trouble is offered only when the session has a device server. The lambda holds the
  // session by reference, so these facts must not outlive it.
  ExplainedLine facts{session.DriverTimeoutMs(), DescribeLine(session.options().line), context.inShell, {}};
  if (session.deviceServer() != nullptr) facts.lineTrouble = [&session] { return session.FailedExchangeTrouble(); };
  return facts;
}

std::vector<Target> ResolveAllForRead(const CommandContext& context, const std::vector<std::string>& texts,
                                      bool* allAccepted) {
  std::vector<Target> targets;
  for (const std::string& text : texts) {
    // An address that resolves to no targets counts as refused. `*allAccepted` is only ever set
    // false here, so the caller must start it at true.
    const ListResolution resolution = ResolveListForRead(text);
    if (!resolution.targets.empty()) {
      targets.insert(targets.end(), resolution.targets.begin(), resolution.targets.end());
    } else {
      context.Complain("address \"" + text + "\" refused: " + resolution.refusal);
      *allAccepted = false;
    }
  }
  return targets;
}

ValueView ValueViewFrom(const Arguments& args) {
  // The options' checks let only known names and numbers through.
  ValueView view;
  if (const std::optional<std::string> name = args.Value("--type")) view.type = hostside::ValueTypeNamed(*name).value();
  if (const std::optional<std::string> name = args.Value("--word-order")) {
    view.order = hostside::WordOrderNamed(*name).value();
  }
  view.scaling.scale = args.Decimal("--scale").value_or(1);
  view.scaling.offset = args.Decimal("--offset").value_or(0);
  return view;
}

std::vector<Target> WithCompanions(const std::vector<Target>& targets, const ValueView& view) {
  std::vector<Target> all = targets;
  // Only 32-bit types need companions; for any other view the targets come back unchanged.
  if (!view.TwoRegisters()) return all;
  // `asked` starts with every target's register, so a register that is already named, or already
  // added, is never read twice.
  std::set<std::pair<int, int>> asked;
  for (const Target& target : targets) asked.insert({target.machine(), target.address.registerNumber});
  for (const Target& target : targets) {
    const int next = target.address.registerNumber + 1;
    // Blocks are skipped because they read their own registers, and the last register has no next
    // one. Example: targets 100 and 102 add 101 and 103, but targets 100 and 101 add only 102.
    if (target.kind != TargetKind::kRegister || next >= hostside::kRegisters || asked.count({target.machine(), next})) continue;
    Address companion = target.address;
    companion.registerNumber = next;
    const std::string text = hostside::AddressText(companion);
    all.push_back(Target{text, TargetKind::kRegister, companion, text});
    asked.insert({target.machine(), next});
  }
  return all;
}

ValueShape ValueShapeFor(Format format) {
  return format == Format::kJson ? ValueShape::kBlocksWhole : ValueShape::kOneAValue;
}

std::vector<Record> ReadingRecords(const std::vector<Target>& targets, const std::vector<TransferOutcome>& outcomes,
                                   std::size_t shown, const ValueView& view, bool timeForPeople, ValueShape shape,
                                   const MachineReplyTimes& times) {
  const RegisterValues values = ValuesOf(outcomes);
  std::vector<Record> records;
  // Reading may stop early and leave fewer outcomes than targets, so only outcomes that exist are
  // shown. Outcomes past `shown` (the companions) only feed typed values.
  shown = std::min(shown, outcomes.size());
  for (std::size_t i = 0; i < shown;) {
    const std::size_t run = RunLength(targets, i, shown);
    // A lone single register stays a one-value record even in JSON; a run of two or more, or a
    // block target, becomes one block record.
    if (shape == ValueShape::kBlocksWhole && (run > 1 || targets[i].kind == TargetKind::kRegisterBlock)) {
      records.push_back(
          BlockRecord(std::span(targets).subspan(i, run), std::span(outcomes).subspan(i, run), values, view,
                      times.AdviceFor(targets[i].machine())));
      i += run;
      continue;
    }
    for (const Reading& reading : outcomes[i].readings) {
      const bool word = reading.registerNumber && !reading.bit;
      // In one-value shape, the odd-offset readings of a 32-bit block are skipped entirely,
      // leaving one record per 32-bit value.
      if (word && SecondHalf(targets[i], *reading.registerNumber, view)) continue;
      std::optional<Field> typed;
      std::string typedNote;
      if (view.Typed()) {
        const std::optional<hostside::TypedValue> value =
            word ? TypedAt(reading.machine, *reading.registerNumber, values, view) : std::nullopt;
        typed = TypedField(value);
        if (NoNumber(value)) typedNote = NoNumberNote(reading.machine, *reading.registerNumber, *value);
      }
      records.push_back(
          ReadingRecord(reading, outcomes[i], timeForPeople, typed, typedNote, times.AdviceFor(reading.machine)));
    }
    ++i;
  }
  return records;
}

bool ReadAndShow(const CommandContext& context, LineSession& session, const std::vector<Target>& targets,
                 RecordWriter& writer) {
  const ValueView view = ValueViewFrom(context.args);
  // Companions are read along with the asked targets so that 32-bit values can be assembled, but
  // records are written for targets.size() outcomes only.
  const std::vector<Target> all = WithCompanions(targets, view);
  const std::vector<TransferOutcome> outcomes =
      ReadTargets(session.driver(), all, FactsOf(context, session), [] { return Interrupted(); });
  bool allRead = outcomes.size() == all.size();
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i].problem == Outcome::kDone) continue;
    context.Complain(all[i].text + ": " + outcomes[i].message);
    allRead = false;
  }
  // This tracker is new for each call, so every machine that has advice is warned about, and the
  // warnings come before any records.
  MachineReplyTimes times;
  times.Add(all, outcomes);
  for (const std::string& warning : times.NewWarnings(context.inShell)) context.Complain(warning);
  for (const Record& record :
       ReadingRecords(all, outcomes, targets.size(), view, false, ValueShapeFor(context.format), times)) {
    writer.Write(record);
  }
  return allRead;
}

}  // namespace tool
