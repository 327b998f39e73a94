#include "cli/readings.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <span>

#include "common/tool_error.h"


#include "sim/line_text.h"

namespace tool {
namespace {

std::string PeopleNote(const Reading& reading, Outcome problem) {
  if (problem == Outcome::kDone) return reading.note;
  std::string name = OutcomeName(problem);
  for (char& c : name) c = c == '-' ? ' ' : c;
  return name;
}

std::optional<double> RealOption(const Arguments& args, std::string_view name) {
  const std::optional<std::string> text = args.Value(name);
  if (!text) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text->c_str(), &end);
  if (text->empty() || *end != '\0' || !std::isfinite(value)) {
    throw UsageError(std::string(name) + " must be a decimal number, not \"" + *text + "\"");
  }
  return value;
}

using RegisterValues = std::map<std::pair<int, int>, std::uint16_t>;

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
bool SecondHalf(const Target& target, const Reading& reading, const ValueView& view) {
  return view.TwoRegisters() && target.kind == TargetKind::kRegisterBlock && reading.registerNumber &&
         (*reading.registerNumber - target.address.BlockStart()) % 2 == 1;
}

std::optional<hostside::TypedValue> TypedOf(const Reading& reading, const RegisterValues& values, const ValueView& view) {
  if (!view.Typed() || !reading.value || !reading.registerNumber || reading.bit) return std::nullopt;
  std::array<std::uint16_t, 2> words{*reading.value, 0};
  if (view.TwoRegisters()) {
    const auto next = values.find({reading.machine, *reading.registerNumber + 1});
    if (next == values.end()) return std::nullopt;
    words[1] = next->second;
  }
  const hostside::ValueType type = view.type.value_or(hostside::ValueType::kU16);
  return hostside::Interpret(type, view.order, std::span<const std::uint16_t>(words.data(), static_cast<std::size_t>(hostside::RegistersOf(type))), view.scaling);
}

// The value as the view reads it: a number, or a text for hex and bin.
Field TypedField(const hostside::TypedValue& typed) {
  if (typed.number && std::isfinite(*typed.number)) return NumberFieldText("typed", typed.text);
  return TextField("typed", typed.text);
}

}  // namespace

LineFacts FactsOf(const CommandContext& context, const Session& session) {
  return LineFacts{session.options().timeoutMs, DescribeLine(session.options().line), context.inShell};
}

std::vector<Target> ResolveAllForRead(const CommandContext& context, const std::vector<std::string>& texts,
                                      bool* allAccepted) {
  std::vector<Target> targets;
  for (const std::string& text : texts) {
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

Record ReadingRecord(const Reading& reading, Outcome problem, std::chrono::system_clock::time_point when,
                     bool timeForPeople, const std::optional<hostside::TypedValue>& typed) {
  const std::optional<std::uint16_t> value = reading.value;
  const bool isWord = value && !reading.bit;
  const std::optional<long long> signedValue =
      isWord ? std::optional<long long>(static_cast<std::int16_t>(*value)) : std::nullopt;
  const bool signedDiffers = signedValue && *signedValue != static_cast<long long>(*value);
  Field time = TextField("time", sim::IsoUtc(when));
  Record record{
      timeForPeople ? time : ForScriptsOnly(time),
      TextField("address", reading.address),
      NumberField("machine", reading.machine),
      NumberField("register", reading.registerNumber),
      NumberField("bit", reading.bit),
      NumberField("value", value),
      TextField("hex", isWord ? sim::WordHex(*value) : ""),
      ForScriptsOnly(NumberField("signed", signedValue)),
      ForPeopleOnly(NumberField("signed", signedDiffers ? signedValue : std::nullopt)),
      ForScriptsOnly(TextField("result", OutcomeName(problem))),
      ForScriptsOnly(TextField("note", reading.note)),
      ForPeopleOnly(TextField("note", PeopleNote(reading, problem))),
  };
  // Only when a type or scaling was asked for, then in every record.
  if (typed) record.insert(record.end() - 3, TypedField(*typed));
  return record;
}

ValueView ValueViewFrom(const Arguments& args) {
  ValueView view;
  if (const std::optional<std::string> name = args.Value("--type")) {
    view.type = hostside::ValueTypeNamed(*name);
    if (!view.type) throw UsageError("--type is u16, i16, hex, bin, u32, i32 or f32, not \"" + *name + "\"");
  }
  if (const std::optional<std::string> name = args.Value("--word-order")) {
    const std::optional<hostside::WordOrder> order = hostside::WordOrderNamed(*name);
    if (!order) throw UsageError("--word-order is hi-lo or lo-hi, not \"" + *name + "\"");
    view.order = *order;
  }
  view.scaling.scale = RealOption(args, "--scale").value_or(1);
  view.scaling.offset = RealOption(args, "--offset").value_or(0);
  return view;
}

std::vector<Target> WithCompanions(const std::vector<Target>& targets, const ValueView& view) {
  std::vector<Target> all = targets;
  if (!view.TwoRegisters()) return all;
  std::set<std::pair<int, int>> asked;
  for (const Target& target : targets) asked.insert({target.machine(), target.address.registerNumber});
  for (const Target& target : targets) {
    const int next = target.address.registerNumber + 1;
    if (target.kind != TargetKind::kRegister || next >= hostside::kRegisters || asked.count({target.machine(), next})) continue;
    Address companion = target.address;
    companion.registerNumber = next;
    all.push_back(Target{hostside::AddressText(companion), TargetKind::kRegister, companion});
    asked.insert({target.machine(), next});
  }
  return all;
}

std::vector<Record> ReadingRecords(const std::vector<Target>& targets, const std::vector<TransferOutcome>& outcomes,
                                   std::size_t shown, const ValueView& view, std::chrono::system_clock::time_point when,
                                   bool timeForPeople) {
  const RegisterValues values = ValuesOf(outcomes);
  std::vector<Record> records;
  for (std::size_t i = 0; i < shown; ++i) {
    for (const Reading& reading : outcomes[i].readings) {
      if (SecondHalf(targets[i], reading, view)) continue;
      const std::optional<hostside::TypedValue> typed =
          view.Typed() ? std::optional(TypedOf(reading, values, view).value_or(hostside::TypedValue{})) : std::nullopt;
      records.push_back(ReadingRecord(reading, outcomes[i].problem, when, timeForPeople, typed));
    }
  }
  return records;
}

bool ReadAndShow(const CommandContext& context, Session& session, const std::vector<Target>& targets,
                 RecordWriter& writer) {
  const ValueView view = ValueViewFrom(context.args);
  const std::vector<Target> all = WithCompanions(targets, view);
  const std::vector<TransferOutcome> outcomes = ReadTargets(session.driver(), all, FactsOf(context, session));
  bool allRead = true;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (outcomes[i].problem == Outcome::kDone) continue;
    context.Complain(all[i].text + ": " + outcomes[i].message);
    allRead = false;
  }
  const auto now = std::chrono::system_clock::now();
  for (const Record& record : ReadingRecords(all, outcomes, targets.size(), view, now, false)) writer.Write(record);
  return allRead;
}

}  // namespace tool
