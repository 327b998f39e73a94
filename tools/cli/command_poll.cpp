// poll: the same reads again and again, with per-machine statistics and a
// summary at the end in the manner of ping.
#include <algorithm>
#include <map>
#include <ostream>

#include <fmt/format.h>

#include "cli/readings.h"
#include "cli/reply_times.h"
#include "common/tool_error.h"
#include "helpers/line_text.h"
#include "hostlib/machine_health.h"
#include "output/interrupt.h"
#include "output/live.h"
#include "output/terminal.h"

namespace tool {
namespace {

constexpr int kDefaultIntervalMs = 1000;

using SteadyClock = std::chrono::steady_clock;

struct MachineStatistics {
  int exchanges = 0;  // reads that went to the machine
  int failures = 0;   // of those, the ones without an accepted reply
  int badReplies = 0;  // of the failures, those answered with unacceptable replies
  int refused = 0;    // reads the driver refused at once: machine disabled
  int reenables = 0;  // flags written back to 0 by --reenable
  int nearTimeout = 0;  // answered exchanges whose reply came near the time-out
  std::vector<double> latenciesMs;  // of answered exchanges
  std::optional<std::chrono::system_clock::time_point> lastGood;
  hostside::MachineHealth health;
  double lastMs = 0;
  double totalMs = 0;  // over answered exchanges
  double minMs = 0;
  double maxMs = 0;
  Outcome last = Outcome::kDone;
  std::string troubleMessage;  // what went wrong first when the trouble began
  Outcome troubleCause = Outcome::kDone;  // and its outcome
  std::chrono::system_clock::time_point troubleSince;

  int answered() const { return exchanges - failures; }
  int silent() const { return failures - badReplies; }
  std::optional<double> medianMs() const {
    if (latenciesMs.empty()) return std::nullopt;
    std::vector<double> sorted = latenciesMs;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t middle = sorted.size() / 2;
    return sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  }
  std::optional<double> meanMs() const { return answered() > 0 ? std::optional<double>(totalMs / answered()) : std::nullopt; }
};

std::string StateName(const MachineStatistics& machine) {
  switch (machine.last) {
    case Outcome::kDone: return "answering";
    case Outcome::kNoAnswer: return "stopped answering";
    case Outcome::kDisabled: return "disabled";
    case Outcome::kBadReply: return "bad replies";
    case Outcome::kNotAcknowledged:
    case Outcome::kRefused: break;
  }
  return OutcomeName(machine.last);
}

std::string Milliseconds(double value) { return fmt::format("{:.1f}", value); }

std::string CauseText(Outcome cause) {
  switch (cause) {
    case Outcome::kNoAnswer: return fmt::format("no answer in {} attempts: the driver disabled it", kAttempts);
    case Outcome::kBadReply: return fmt::format("corrupt replies in {} attempts", kAttempts);
    case Outcome::kDisabled: return "disabled (its $COMM flag is set)";
    default: return OutcomeName(cause);
  }
}

// How a disabled machine is asked again: by --reenable when it is given.
std::string ReenableHint(std::optional<std::chrono::seconds> reenableAfter) {
  if (reenableAfter) return fmt::format("poll asks it again once disabled for {} s (--reenable)", reenableAfter->count());
  return "poll --reenable SECONDS asks it again";
}

// Why a machine is in trouble, since when, and what asks it again.
std::string TroubleNote(const MachineStatistics& machine, std::optional<std::chrono::seconds> reenableAfter) {
  if (machine.last == Outcome::kDone) return "";
  const std::string note = CauseText(machine.troubleCause) + ", since " + helpers::IsoUtc(machine.troubleSince, 0);
  const bool disabled = machine.last == Outcome::kNoAnswer || machine.last == Outcome::kDisabled;
  return disabled ? note + "; " + ReenableHint(reenableAfter) : note;
}

class PollStatistics {
 public:
  // `reenableAfter`: how long a machine stays disabled before --reenable asks it again.
  explicit PollStatistics(std::optional<std::chrono::seconds> reenableAfter)
      : reenableAfter_(reenableAfter.value_or(std::chrono::seconds(0))) {}

  // True when the machine's state changed with this read.
  bool Count(const Target& target, const TransferOutcome& outcome) {
    if (target.kind == TargetKind::kCommFlag) return false;  // the driver's own table
    if (!outcome.usedLine && outcome.problem == Outcome::kDone) return false;
    MachineStatistics& machine = machines_[target.machine()];
    const bool changed = machine.last != outcome.problem;
    if (machine.last == Outcome::kDone && outcome.problem != Outcome::kDone) {
      machine.troubleMessage = outcome.message;
      machine.troubleCause = outcome.problem;
      machine.troubleSince = std::chrono::system_clock::now();
    }
    machine.last = outcome.problem;
    if (outcome.problem == Outcome::kNoAnswer || outcome.problem == Outcome::kDisabled) {
      machine.health.Disable(SteadyClock::now(), reenableAfter_);
    }
    if (outcome.problem == Outcome::kDone) machine.health.Answered();
    if (!outcome.usedLine) {
      ++machine.refused;
      return changed;
    }
    ++machine.exchanges;
    if (outcome.problem != Outcome::kDone) {
      ++machine.failures;
      if (outcome.problem == Outcome::kBadReply) ++machine.badReplies;
      return changed;
    }
    if (outcome.answeredIn && hostside::AdviceFor(*outcome.answeredIn)) ++machine.nearTimeout;
    machine.lastGood = std::chrono::system_clock::now();
    machine.latenciesMs.push_back(outcome.latencyMs);
    machine.lastMs = outcome.latencyMs;
    machine.minMs = machine.answered() == 1 ? outcome.latencyMs : std::min(machine.minMs, outcome.latencyMs);
    machine.maxMs = std::max(machine.maxMs, outcome.latencyMs);
    machine.totalMs += outcome.latencyMs;
    return changed;
  }

  std::vector<Record> Records(std::optional<std::chrono::seconds> reenableAfter) const {
    std::vector<Record> records;
    for (const auto& [number, machine] : machines_) {
      records.push_back(Record{
          ForScriptsOnly(TextField("record", "machine")),
          NumberField("machine", number),
          NumberField("exchanges", machine.exchanges),
          ForScriptsOnly(NumberField("answers", machine.answered())),
          NumberField("failures", machine.failures),
          ForScriptsOnly(NumberField("no_answer", machine.silent())),
          ForScriptsOnly(NumberField("bad_replies", machine.badReplies)),
          NumberField("disabled", machine.refused),
          ForScriptsOnly(NumberField("reenables", machine.reenables)),
          DecimalField("last_ms", machine.answered() > 0 ? std::optional<double>(machine.lastMs) : std::nullopt, 1),
          ForScriptsOnly(DecimalField("min_ms", machine.answered() > 0 ? std::optional<double>(machine.minMs) : std::nullopt, 1)),
          ForScriptsOnly(DecimalField("median_ms", machine.medianMs(), 1)),
          DecimalField("mean_ms", machine.meanMs(), 1),
          ForScriptsOnly(DecimalField("max_ms", machine.answered() > 0 ? std::optional<double>(machine.maxMs) : std::nullopt, 1)),
          ForScriptsOnly(NumberField("near_timeout", machine.nearTimeout)),
          ForScriptsOnly(TextField("last_good", machine.lastGood ? helpers::IsoUtc(*machine.lastGood) : "")),
          TextField("state", StateName(machine)),
          ForPeopleOnly(TextField("note", TroubleNote(machine, reenableAfter))),
      });
    }
    return records;
  }

  // True when every machine answered its last read.
  bool AllAnswering() const {
    return std::all_of(machines_.begin(), machines_.end(),
                       [](const auto& numbered) { return numbered.second.last == Outcome::kDone; });
  }

  // The explanation of every machine that is still in trouble.
  std::vector<std::string> Troubles() const {
    std::vector<std::string> messages;
    for (const auto& [number, machine] : machines_) {
      if (machine.last != Outcome::kDone) messages.push_back(machine.troubleMessage);
    }
    return messages;
  }

  // Writes 0 to the flag of every machine disabled for the --reenable
  // time since it was disabled or last asked again; the next read asks it again.
  void Reenable(DriverSession& driver) {
    const SteadyClock::time_point now = SteadyClock::now();
    for (auto& [number, machine] : machines_) {
      if (!machine.health.RetryDue(now) || !driver.Enable(number)) continue;
      ++machine.reenables;
      machine.health.Retried(now, reenableAfter_);
    }
  }

  MachineStatistics Total() const {
    MachineStatistics total;
    bool first = true;
    for (const auto& [number, machine] : machines_) {
      total.exchanges += machine.exchanges;
      total.failures += machine.failures;
      total.refused += machine.refused;
      total.totalMs += machine.totalMs;
      if (machine.answered() == 0) continue;
      total.minMs = first ? machine.minMs : std::min(total.minMs, machine.minMs);
      total.maxMs = std::max(total.maxMs, machine.maxMs);
      first = false;
    }
    return total;
  }

 private:
  std::map<int, MachineStatistics> machines_;
  std::chrono::seconds reenableAfter_;
};

struct PollRounds {
  std::vector<Target> targets;  // as asked for
  std::vector<Target> reads;    // those and the registers 32-bit values take besides
  ValueView view;
  int intervalMs;
  std::optional<long long> rounds;  // none: until interrupted
  bool live;                        // a table updated in place
  std::optional<std::chrono::seconds> reenableAfter;
};

std::vector<std::string> Heading(const CommandContext& context, LineSession& session, const PollRounds& plan, int round) {
  std::string addresses;
  for (const std::string& text : context.args.positionals) addresses += " " + text;
  return {"poll" + addresses + ": round " + std::to_string(round) + ", every " + std::to_string(plan.intervalMs) +
              " ms" + (plan.live ? " (Ctrl-C stops)" : ""),
          "on " + session.Description(), ""};
}

std::string SummaryLine(const MachineStatistics& total, int rounds, double seconds) {
  const double failedShare = total.exchanges > 0 ? 100.0 * total.failures / total.exchanges : 0;
  std::string line =
      fmt::format("{} rounds in {:.1f} s: {} exchanges, {} answered, {} failed ({:.1f}%), {} refused while disabled",
                  rounds, seconds, total.exchanges, total.answered(), total.failures, failedShare, total.refused);
  if (const std::optional<double> mean = total.meanMs()) {
    line += ", latency min/mean/max " + Milliseconds(total.minMs) + "/" + Milliseconds(*mean) + "/" +
            Milliseconds(total.maxMs) + " ms";
  }
  return line;
}

Record SummaryRecord(const MachineStatistics& total, int rounds, double seconds) {
  return Record{
      TextField("record", "summary"),
      NumberField("rounds", rounds),
      DecimalField("seconds", seconds, 3),
      NumberField("exchanges", total.exchanges),
      NumberField("answered", total.answered()),
      NumberField("failures", total.failures),
      NumberField("disabled", total.refused),
      DecimalField("min_ms", total.answered() > 0 ? std::optional<double>(total.minMs) : std::nullopt, 1),
      DecimalField("mean_ms", total.meanMs(), 1),
      DecimalField("max_ms", total.answered() > 0 ? std::optional<double>(total.maxMs) : std::nullopt, 1),
  };
}

// What goes to stderr: said at once, or kept for the end while a live table
// holds the terminal.
class Complaints {
 public:
  Complaints(const CommandContext& context, bool live) : context_(context), live_(live) {}
  void Say(const std::string& message) {
    if (live_) {
      kept_.push_back(message);
    } else {
      context_.Complain(message);
    }
  }
  void SayKept() const {
    for (const std::string& message : kept_) context_.Complain(message);
  }

 private:
  const CommandContext& context_;
  bool live_;
  std::vector<std::string> kept_;
};

// Rounds start every interval, however long a round takes; a round longer
// than the interval is followed by the next at once, and said once.
class RoundClock {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RoundClock(int intervalMs) : interval_(std::chrono::milliseconds(intervalMs)), roundStart_(Clock::now()) {}

  // Waits for the next round's start; false when interrupted.
  bool AwaitNextRound(Complaints& complaints) {
    const Clock::time_point due = roundStart_ + interval_;
    const Clock::time_point now = Clock::now();
    if (now > due) {
      if (!saidLate_) {
        const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - roundStart_).count();
        complaints.Say(fmt::format("poll: a round took {} ms, longer than --interval {} ms: the next starts at once",
                                   tookMs, interval_.count()));
        saidLate_ = true;
      }
      roundStart_ = now;
      return !Interrupted();
    }
    if (!SleepUnlessInterrupted(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count()))) {
      return false;
    }
    roundStart_ = due;
    return true;
  }

 private:
  std::chrono::milliseconds interval_;
  Clock::time_point roundStart_;
  bool saidLate_ = false;
};

// The values of one round; a failure goes to stderr when it is new for its
// machine (a live table shows them at the end), and so does a machine's
// first reply near the time-out.
std::vector<Record> PollRound(const CommandContext& context, LineSession& session, const PollRounds& plan,
                              PollStatistics& statistics, MachineReplyTimes& times, Complaints& complaints) {
  ExplainedLine facts = FactsOf(context, session);
  facts.reenableHint = ReenableHint(plan.reenableAfter);
  const std::vector<TransferOutcome> outcomes = ReadTargets(session.driver(), plan.reads, facts);
  times.Add(plan.reads, outcomes);
  for (const std::string& warning : times.NewWarnings(context.inShell)) complaints.Say(warning);
  for (std::size_t i = 0; i < plan.reads.size(); ++i) {
    const Target& target = plan.reads[i];
    const TransferOutcome& outcome = outcomes[i];
    const bool changed = statistics.Count(target, outcome);
    if (outcome.problem != Outcome::kDone && !plan.live && changed) {
      context.Complain(target.text + ": " + outcome.message);
    }
  }
  return ReadingRecords(plan.reads, outcomes, plan.targets.size(), plan.view, !plan.live, ValueShapeFor(context.format),
                        times);
}

// The columns of a value line when the output is not a terminal.
struct ValueColumns {
  std::string time, address, value, hex, note;
};

const ValueColumns kValueHeading{"time", "address", "value", "hex", "note"};

std::string FieldText(const Record& record, const std::string& name) {
  for (const Field& field : record) {
    if (field.name == name && field.audience != Audience::kScripts) return field.value;
  }
  return "";
}

ValueColumns ValueColumnsOf(const Record& record) {
  return ValueColumns{FieldText(record, "time"), FieldText(record, "address"), FieldText(record, "value"),
                      FieldText(record, "hex"), FieldText(record, "note")};
}

std::string ValueLine(const ValueColumns& columns) {
  const std::string line = fmt::format("{:<24}  {:<8}  {:>5}  {:<6}  {}", columns.time, columns.address,
                                       columns.value, columns.hex, columns.note);
  return line.substr(0, line.find_last_not_of(' ') + 1);
}

void AppendLines(std::vector<std::string>& to, const std::vector<Record>& records) {
  if (records.empty()) return;
  const std::vector<std::string> lines = TableLines(records);
  to.insert(to.end(), lines.begin(), lines.end());
}

void ShowRound(const CommandContext& context, LineSession& session, const PollRounds& plan, int round,
               const std::vector<Record>& values, const PollStatistics& statistics, InPlaceDisplay& display,
               RecordWriter& writer) {
  if (context.format != Format::kTable) {
    for (const Record& record : values) writer.Write(record);
    return;
  }
  std::vector<std::string> lines = Heading(context, session, plan, round);
  AppendLines(lines, values);
  if (plan.live) {
    lines.push_back("");
    AppendLines(lines, statistics.Records(plan.reenableAfter));
    display.Show(lines);
    return;
  }
  // Not a terminal: one line a value, under one heading for the whole poll.
  if (round == 1) context.out << ValueLine(kValueHeading) << '\n';
  for (const Record& record : values) context.out << ValueLine(ValueColumnsOf(record)) << '\n';
  context.out << std::flush;
}

// At the end: the statistics and the summary line; for CSV they go to
// stderr, so that standard output stays one table.
void ShowEnd(const CommandContext& context, const PollRounds& plan, const PollStatistics& statistics,
             const Complaints& complaints, int rounds, double seconds) {
  const MachineStatistics total = statistics.Total();
  if (plan.live) {
    for (const std::string& message : statistics.Troubles()) context.Complain(message);
    complaints.SayKept();
  }
  if (context.format == Format::kJson) {
    for (const Record& record : statistics.Records(plan.reenableAfter)) context.out << JsonLine(Stamped(record)) << '\n';
    context.out << JsonLine(Stamped(SummaryRecord(total, rounds, seconds))) << '\n' << std::flush;
    return;
  }
  std::ostream& out = context.format == Format::kCsv ? context.err : context.out;
  if (!plan.live && !statistics.Records(plan.reenableAfter).empty()) {
    out << '\n';
    for (const std::string& line : TableLines(statistics.Records(plan.reenableAfter))) out << line << '\n';
  }
  out << "--- " << SummaryLine(total, rounds, seconds) << '\n' << std::flush;
}

}  // namespace

int RunPoll(CommandContext& context) {
  if (context.args.positionals.empty()) throw UsageError("poll needs at least one address");
  PollRounds plan{{},
                {},
                ValueViewFrom(context.args),
                static_cast<int>(context.args.Integer("--interval").value_or(kDefaultIntervalMs)),
                context.args.Integer("--count"),
                context.format == Format::kTable && StdoutIsTerminal(),
                std::nullopt};
  if (const std::optional<long long> seconds = context.args.Integer("--reenable")) {
    plan.reenableAfter = std::chrono::seconds(*seconds);
  }
  LineSession& session = context.workspace.session();
  bool allAccepted = true;
  plan.targets = ResolveAllForRead(context, context.args.positionals, &allAccepted);
  if (plan.targets.empty()) return kExitFailed;
  plan.reads = WithCompanions(plan.targets, plan.view);

  PollStatistics statistics(plan.reenableAfter);
  MachineReplyTimes times;
  Complaints complaints(context, plan.live);
  InPlaceDisplay display(context.out, [] { return TerminalSize{StdoutRows(), StdoutColumns()}; });
  auto writer = context.LineWriter(TableLayout::kColumns, session);
  int rounds = 0;
  const auto start = std::chrono::steady_clock::now();
  RoundClock clock(plan.intervalMs);
  while (!Interrupted() && (!plan.rounds || rounds < *plan.rounds)) {
    if (rounds > 0 && !clock.AwaitNextRound(complaints)) break;
    ++rounds;
    if (plan.reenableAfter) statistics.Reenable(session.driver());
    const std::vector<Record> values = PollRound(context, session, plan, statistics, times, complaints);
    ShowRound(context, session, plan, rounds, values, statistics, display, *writer);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ShowEnd(context, plan, statistics, complaints, rounds, seconds);
  // As ping does: a failure the machines recovered from leaves status 0.
  return allAccepted && statistics.AllAnswering() ? kExitOk : kExitFailed;
}

}  // namespace tool
