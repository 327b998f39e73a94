// scan: which machine numbers answer. Every machine is enabled for its probe
// and every communication flag is put back afterwards, as it was. A machine
// found is asked again alone, once the line is quiet, before it is listed: a
// late reply of a slow machine can be taken for another's probe, and a slow
// machine's own reply can come after the time-out, taken on a retry.
#include <algorithm>
#include <array>
#include <ostream>

#include <fmt/format.h>

#include "cli/readings.h"
#include "cli/reply_times.h"
#include "common/joined.h"
#include "common/tool_error.h"
#include "helpers/line_text.h"
#include "output/interrupt.h"
#include "output/live.h"
#include "output/terminal.h"
#include "hostlib/line_timing.h"

namespace tool {
namespace {

constexpr int kLastMachine = kMachineCount - 1;

// Reads every flag now and writes them all back when it goes.
class FlagKeeper {
 public:
  explicit FlagKeeper(DriverSession& driver) : driver_(driver) {
    for (int machine = 0; machine < kMachineCount; ++machine) {
      const std::optional<std::uint16_t> flag = driver_.CommFlag(machine);
      if (!flag) throw ToolError(kExitFailed, "cannot read the communication flags from the driver");
      flags_[static_cast<std::size_t>(machine)] = *flag;
    }
  }
  ~FlagKeeper() { driver_.SetCommFlags(0, flags_); }
  FlagKeeper(const FlagKeeper&) = delete;
  FlagKeeper& operator=(const FlagKeeper&) = delete;

  std::uint16_t Before(int machine) const { return flags_[static_cast<std::size_t>(machine)]; }

 private:
  DriverSession& driver_;
  std::array<std::uint16_t, kMachineCount> flags_{};
};

struct Probe {
  int machine;
  TransferOutcome outcome;  // of the read that is shown: the check when there was one
  std::optional<std::uint16_t> status;
  std::uint16_t flagBefore;
  bool found = false;  // answered the first probe
};

Target FirstBlockOf(int machine) {
  const std::string text = RegisterAddressText(machine, 0);
  return Target{text, TargetKind::kRegisterBlock, Address{AddressForm::kRegister, machine, 0, 0}, text};
}

bool Answers(const Probe& probe) { return probe.outcome.problem == Outcome::kDone; }

// Reads the machine's first block, and its status word when it answered.
void Ask(DriverSession& driver, Probe& probe, const LineFacts& facts) {
  probe.outcome = ReadTarget(driver, FirstBlockOf(probe.machine), facts);
  probe.status = Answers(probe) ? driver.StatusWord(probe.machine) : std::nullopt;
}

Probe ProbeMachine(DriverSession& driver, const FlagKeeper& flags, int machine, const LineFacts& facts) {
  driver.Enable(machine);
  Probe probe{machine, {}, std::nullopt, flags.Before(machine)};
  Ask(driver, probe, facts);
  probe.found = Answers(probe);
  return probe;
}

// How long the line may still carry replies after `read`: a reply taken on a
// retry leaves the replies to the retries owed, each as slow as it was.
int OwedRepliesMs(const TransferOutcome& read) {
  if (!read.answeredIn) return 0;
  const std::optional<hostside::TimeoutAdvice> advice = hostside::AdviceFor(*read.answeredIn);
  if (!advice || !advice->late) return 0;
  return std::min(hostside::kLongestTimeoutMs, static_cast<int>(2 * read.answeredIn->callMs));
}

// Asks a machine found again, alone: first the line is left quiet for as
// long as replies may still be owed to the reads before (the driver discards
// what came meanwhile before its next request).
void Check(DriverSession& driver, Probe& probe, const LineFacts& facts, int* owedMs) {
  if (*owedMs > 0) SleepUnlessInterrupted(*owedMs);
  Ask(driver, probe, facts);
  *owedMs = OwedRepliesMs(probe.outcome);
}

std::optional<hostside::TimeoutAdvice> AdviceOf(const Probe& probe) {
  return probe.outcome.answeredIn ? hostside::AdviceFor(*probe.outcome.answeredIn) : std::nullopt;
}

std::string ProbeNote(const Probe& probe, bool inShell) {
  if (probe.found && !Answers(probe)) {
    return "answered the first probe but not when asked again alone: that reply may have been another machine's";
  }
  const std::optional<hostside::TimeoutAdvice> advice = AdviceOf(probe);
  return advice ? ReplyTimeNote(*advice, inShell) : "";
}

Record ProbeRecord(const Probe& probe, const LineFacts& facts) {
  const bool answers = Answers(probe);
  const std::string status = probe.status ? helpers::WordHex(*probe.status) : "";
  Record record{
      NumberField("machine", probe.machine),
      BooleanField("answers", answers),
      TextField("result", OutcomeName(probe.outcome.problem)),
      TextField("status", status),
      DecimalField("latency_ms", answers ? std::optional<double>(probe.outcome.latencyMs) : std::nullopt, 1),
      NumberField("flag_before", probe.flagBefore),
      ForScriptsOnly(NumberField("timeout_ms", facts.timeoutMs)),
  };
  const std::vector<Field> replyFields = ReplyFields(probe.outcome.answeredIn);
  record.insert(record.end(), replyFields.begin(), replyFields.end());
  record.push_back(TextField("note", ProbeNote(probe, facts.inShell)));
  return record;
}

std::string SummaryLine(const std::vector<Probe>& probes, int from, double seconds, bool interrupted) {
  std::vector<std::string> answering;
  for (const Probe& probe : probes) {
    if (Answers(probe)) answering.push_back(MachineText(probe.machine));
  }
  const int last = probes.empty() ? from : probes.back().machine;
  const std::string tail = fmt::format(" (scanned {}-{} in {:.1f} s{})", MachineText(from), MachineText(last), seconds,
                                       interrupted ? ", interrupted" : "");
  return std::to_string(answering.size()) + " of " + std::to_string(probes.size()) + " machines answer" +
         (answering.empty() ? "" : ": " + Joined(answering, " ")) + tail;
}

// The summary line for scripts, with the machines that answer as numbers.
Record SummaryRecord(const std::vector<Probe>& probes, double seconds, bool interrupted, const std::string& text) {
  std::vector<std::optional<long long>> answering;
  for (const Probe& probe : probes) {
    if (Answers(probe)) answering.push_back(probe.machine);
  }
  return Record{
      TextField("record", "summary"),
      NumberField("asked", static_cast<long long>(probes.size())),
      NumberListField("answering", answering),
      DecimalField("seconds", seconds, 3),
      BooleanField("interrupted", interrupted),
      TextField("text", text),
  };
}

void ShowResults(const CommandContext& context, const Session& session, const std::vector<Probe>& probes,
                 const LineFacts& facts, double seconds, bool interrupted, const std::string& summary) {
  auto writer = context.LineWriter(TableLayout::kColumns, session);
  for (const Probe& probe : probes) {
    // People see the machines that answer (or garble, or did once); scripts see every probe.
    const bool shown = context.format != Format::kTable || probe.outcome.problem != Outcome::kNoAnswer || probe.found;
    if (shown) writer->Write(ProbeRecord(probe, facts));
  }
  writer->Finish();
  if (context.format == Format::kJson) {
    context.out << JsonLine(Stamped(SummaryRecord(probes, seconds, interrupted, summary))) << '\n';
  } else {
    (context.format == Format::kCsv ? context.err : context.out) << summary << '\n';
  }
}

// The rates --baud auto tries, the most common first.
constexpr std::uint32_t kUsualRates[] = {19200, 9600, 57600, 38400, 4800, 2400, 1200};

// Probes `from` to `to`, then asks each machine found again alone.
std::vector<Probe> ScanLine(const CommandContext& context, DriverSession& driver, const LineFacts& facts, int from,
                            int to) {
  std::vector<Probe> probes;
  const FlagKeeper flags(driver);
  ProgressBar progress(context.err, to - from + 1, StderrIsTerminal());
  int answering = 0;
  int owedMs = 0;
  for (int machine = from; machine <= to && !Interrupted(); ++machine) {
    progress.Update(machine - from, "machine " + MachineText(machine) + ", " + std::to_string(answering) + " answering");
    probes.push_back(ProbeMachine(driver, flags, machine, facts));
    owedMs = std::max(owedMs, OwedRepliesMs(probes.back().outcome));
    answering += probes.back().found ? 1 : 0;
  }
  for (Probe& probe : probes) {
    if (!probe.found || Interrupted()) continue;
    progress.Update(to - from + 1, "asking machine " + MachineText(probe.machine) + " again");
    Check(driver, probe, facts, &owedMs);
  }
  return probes;
}

int Report(const CommandContext& context, const Session& session, const std::vector<Probe>& probes,
           const LineFacts& facts, int from, std::chrono::steady_clock::time_point start) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string summary = SummaryLine(probes, from, seconds, Interrupted());
  ShowResults(context, session, probes, facts, seconds, Interrupted(), summary);
  for (const Probe& probe : probes) {
    if (probe.outcome.problem == Outcome::kBadReply) context.Complain(probe.outcome.message);
    if (AdviceOf(probe)) context.Complain("machine " + MachineText(probe.machine) + " " + ProbeNote(probe, facts.inShell));
  }
  if (Interrupted() && !context.inShell) return InterruptedExitStatus();
  const bool anyAnswered = std::any_of(probes.begin(), probes.end(), Answers);
  if (!anyAnswered) context.Complain("no machine answered: check the port, the wiring and the line settings (" + facts.settings + ")");
  return anyAnswered ? kExitOk : kExitFailed;
}

// What one rate of --baud auto found: for people on stderr, for scripts a record.
void ShowRate(const CommandContext& context, std::uint32_t rate, const std::vector<Probe>& probes) {
  const auto answering = std::count_if(probes.begin(), probes.end(), Answers);
  const auto garbled = std::count_if(probes.begin(), probes.end(),
                                     [](const Probe& probe) { return probe.outcome.problem == Outcome::kBadReply; });
  if (context.format == Format::kJson) {
    context.out << JsonLine(Stamped(Record{TextField("record", "rate"), NumberField("baud", rate),
                                           NumberField("answering", answering), NumberField("bad_replies", garbled)}))
                << '\n';
  }
  context.err << "torva scan: at " << rate << " baud " << answering << (answering == 1 ? " machine answers" : " machines answer")
              << (garbled > 0 ? ", " + std::to_string(garbled) + " garbled" : std::string()) << '\n' << std::flush;
}

// --baud auto: the usual rates one after the other, each with a driver of
// its own, until machines answer at one; its scan is the result.
int ScanAtEveryRate(const CommandContext& context, int from, int to) {
  if (context.inShell) throw UsageError("--baud auto starts the driver afresh at each rate: run torva scan outside the shell");
  LineOptions options = LineOptionsFrom(context.args, TimeoutUse::kProbe);
  options.baudAuto = false;
  const int timeoutGivenMs = options.timeoutMs;
  for (const std::uint32_t rate : kUsualRates) {
    if (Interrupted()) return InterruptedExitStatus();
    options.line.baudRate = rate;
    options.timeoutMs = options.timeoutGiven ? std::max(timeoutGivenMs, hostside::LeastUsableTimeoutMs(rate))
                                             : hostside::ProbeTimeoutMs(rate);
    Session session(options, context.err);
    const LineFacts facts = FactsOf(context, session);
    NoticeOnInterrupt(StopNotice(facts, 1));
    const auto start = std::chrono::steady_clock::now();
    const std::vector<Probe> probes = ScanLine(context, session.driver(), facts, from, to);
    ShowRate(context, rate, probes);
    if (std::any_of(probes.begin(), probes.end(), Answers)) {
      context.err << "torva scan: machines answer at " << rate << " baud; give the other commands --baud " << rate
                  << '\n' << std::flush;
      return Report(context, session, probes, facts, from, start);
    }
  }
  if (Interrupted()) return InterruptedExitStatus();
  context.Complain("no machine answered at any of the usual rates (1200 to 57600): check the port, the wiring, and "
                   "the data bits, parity and stop bits (--data-bits, --parity, --stop-bits)");
  return kExitFailed;
}

}  // namespace

int RunScan(CommandContext& context) {
  if (!context.args.positionals.empty()) throw UsageError("scan takes no addresses, only --from and --to");
  const int from = static_cast<int>(context.args.Integer("--from").value_or(0));
  const int to = static_cast<int>(context.args.Integer("--to").value_or(kLastMachine));
  if (from > to) throw UsageError("--from must not be above --to");
  if (context.args.Value("--baud") == kAutoBaud) return ScanAtEveryRate(context, from, to);

  Session& session = context.workspace.session();
  const LineFacts facts = FactsOf(context, session);
  NoticeOnInterrupt(StopNotice(facts, 1));
  const auto start = std::chrono::steady_clock::now();
  const std::vector<Probe> probes = ScanLine(context, session.driver(), facts, from, to);
  return Report(context, session, probes, facts, from, start);
}

}  // namespace tool
