#include "cli/readings.h"


#include "sim/line_text.h"

namespace tool {
namespace {

std::string PeopleNote(const Reading& reading, Outcome problem) {
  if (problem == Outcome::kDone) return reading.note;
  std::string name = OutcomeName(problem);
  for (char& c : name) c = c == '-' ? ' ' : c;
  return name;
}

}  // namespace

LineFacts FactsOf(const CommandContext& context, const Session& session) {
  return LineFacts{session.options().timeoutMs, DescribeLine(session.options().line), context.inShell};
}

std::vector<Target> ResolveAllForRead(const CommandContext& context, const std::vector<std::string>& texts,
                                      bool* allAccepted) {
  std::vector<Target> targets;
  for (const std::string& text : texts) {
    Resolution resolution = ResolveForRead(text);
    if (resolution.target) {
      targets.push_back(*resolution.target);
    } else {
      context.Complain("address \"" + text + "\" refused: " + resolution.refusal);
      *allAccepted = false;
    }
  }
  return targets;
}

Record ReadingRecord(const Reading& reading, Outcome problem, std::chrono::system_clock::time_point when,
                     bool timeForPeople) {
  const std::optional<std::uint16_t> value = reading.value;
  const bool isWord = value && !reading.bit;
  const std::optional<long long> signedValue =
      isWord ? std::optional<long long>(static_cast<std::int16_t>(*value)) : std::nullopt;
  const bool signedDiffers = signedValue && *signedValue != static_cast<long long>(*value);
  Field time = TextField("time", sim::IsoUtc(when));
  return Record{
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
}

bool ReadAndShow(const CommandContext& context, Session& session, const std::vector<Target>& targets,
                 RecordWriter& writer) {
  bool allRead = true;
  const std::vector<TransferOutcome> outcomes = ReadTargets(session.driver(), targets, FactsOf(context, session));
  const auto now = std::chrono::system_clock::now();
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const Target& target = targets[i];
    const TransferOutcome& outcome = outcomes[i];
    if (outcome.problem != Outcome::kDone) {
      context.Complain(target.text + ": " + outcome.message);
      allRead = false;
    }
    for (const Reading& reading : outcome.readings) writer.Write(ReadingRecord(reading, outcome.problem, now, false));
  }
  return allRead;
}

}  // namespace tool
