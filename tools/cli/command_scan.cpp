// scan: which machine numbers answer. Every machine is enabled for its probe
// and every communication flag is put back afterwards, as it was. Where the
// line can be listened to, scan hears it while it probes: a machine slower
// than the driver's attempts answers after its probe was given up (the
// driver skips a reply naming another machine), and is listed as answering
// late, with the time-out that would serve it.
#include <algorithm>
#include <array>
#include <ostream>

#include <fmt/format.h>

#include "cli/probe_replies.h"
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

// Hears the session's line while scan probes, and stops when it goes; where
// the line cannot be listened to, says so (when asked to) and hears nothing.
class ScanListening {
 public:
  ScanListening(LineSession& session, const ExplainedLine& facts, bool sayUnheard, std::ostream& err)
      : session_(session), heard_(facts.timeoutMs, session.options().line.baudRate) {
    listening_ = session_.Listen(heard_.Listener());
    if (listening_ || !sayUnheard) return;
    const std::string why = session_.ListeningTrouble().empty() ? "" : " (" + session_.ListeningTrouble() + ")";
    err << "torva scan: the line cannot be listened to here" << why
        << ": a machine that answers only after the time-out is not seen; a longer --timeout finds it\n"
        << std::flush;
  }
  ~ScanListening() {
    if (listening_) session_.Listen({});
  }
  ScanListening(const ScanListening&) = delete;
  ScanListening& operator=(const ScanListening&) = delete;

  ProbeReplies* heard() { return listening_ ? &heard_ : nullptr; }

 private:
  LineSession& session_;
  ProbeReplies heard_;
  bool listening_ = false;
};

struct Probe {
  int machine;
  TransferOutcome outcome;  // of the driver's read
  std::optional<std::uint16_t> status;
  std::uint16_t flagBefore;
  // From its usual reply time: the read, and the replies heard after its probe.
  std::optional<hostside::TimeoutAdvice> advice;
  bool heardLate = false;  // replies naming it came after its probe ended
};

Target FirstBlockOf(int machine) {
  const std::string text = RegisterAddressText(machine, 0);
  return Target{text, TargetKind::kRegisterBlock, Address{AddressForm::kRegister, machine, 0, 0}, text};
}

bool Answers(const Probe& probe) { return probe.outcome.problem == Outcome::kDone; }
// Heard on the line, but only after the driver gave it up: not read at this time-out.
bool AnswersOnlyLate(const Probe& probe) { return !Answers(probe) && probe.heardLate; }
bool AnswersAtAll(const Probe& probe) { return Answers(probe) || AnswersOnlyLate(probe); }
bool Late(const Probe& probe) { return probe.advice && probe.advice->late; }

Probe ProbeMachine(DriverSession& driver, const FlagKeeper& flags, int machine, const ExplainedLine& facts,
                   ProbeReplies* heard) {
  driver.Enable(machine);
  Probe probe{machine, ReadTarget(driver, FirstBlockOf(machine), facts), std::nullopt, flags.Before(machine), {}};
  if (heard != nullptr) heard->ProbeEnded(machine);
  if (Answers(probe)) probe.status = driver.StatusWord(machine);
  return probe;
}

// The probe's advice by the host library's rule: its read (one read that
// took a retry advises nothing by itself) and the replies heard after it.
void JudgeReplyTimes(Probe& probe, const ProbeReplies* heard, int timeoutMs, std::uint32_t baudRate) {
  hostside::UsualReplyTime times;
  if (probe.outcome.answeredIn) times.AddCall(*probe.outcome.answeredIn);
  const std::vector<double> late = heard != nullptr ? heard->LateReplyMs(probe.machine) : std::vector<double>{};
  for (const double replyMs : late) times.AddMeasured(replyMs, timeoutMs, baudRate);
  probe.heardLate = !late.empty();
  probe.advice = times.Advice();
}

std::string ProbeNote(const Probe& probe, bool inShell) {
  if (!probe.advice) return "";
  return ReplyTimeNote(*probe.advice, inShell, Answers(probe) ? LateReply::kTakenOnRetry : LateReply::kAfterAllAttempts);
}

// The read's reply time; for a machine heard only late, the figure heard.
std::optional<hostside::ReplyTime> ShownReply(const Probe& probe, std::uint32_t baudRate) {
  if (probe.outcome.answeredIn || !AnswersOnlyLate(probe) || !probe.advice) return probe.outcome.answeredIn;
  return hostside::ReplyTime{probe.advice->replyMs, 1, probe.advice->timeoutMs, baudRate};
}

std::string AnswersText(const Probe& probe) {
  if (Answers(probe)) return "yes";
  return AnswersOnlyLate(probe) ? "late" : "no";
}

Record ProbeRecord(const Probe& probe, const ExplainedLine& facts, std::uint32_t baudRate) {
  const bool answers = Answers(probe);
  const std::string status = probe.status ? helpers::WordHex(*probe.status) : "";
  Record record{
      NumberField("machine", probe.machine),
      ForScriptsOnly(BooleanField("answers", answers)),
      ForPeopleOnly(TextField("answers", AnswersText(probe))),
      ForScriptsOnly(BooleanField("late", Late(probe))),
      TextField("result", OutcomeName(probe.outcome.problem)),
      TextField("status", status),
      DecimalField("latency_ms", answers ? std::optional<double>(probe.outcome.latencyMs) : std::nullopt, 1),
      NumberField("flag_before", probe.flagBefore),
      ForScriptsOnly(NumberField("timeout_ms", facts.timeoutMs)),
  };
  const std::vector<Field> replyFields = ReplyFields(ShownReply(probe, baudRate), probe.advice);
  record.insert(record.end(), replyFields.begin(), replyFields.end());
  record.push_back(TextField("note", ProbeNote(probe, facts.inShell)));
  return record;
}

std::vector<std::string> MachinesWhere(const std::vector<Probe>& probes, bool (*which)(const Probe&)) {
  std::vector<std::string> machines;
  for (const Probe& probe : probes) {
    if (which(probe)) machines.push_back(MachineText(probe.machine));
  }
  return machines;
}

std::vector<std::optional<long long>> NumbersWhere(const std::vector<Probe>& probes, bool (*which)(const Probe&)) {
  std::vector<std::optional<long long>> numbers;
  for (const Probe& probe : probes) {
    if (which(probe)) numbers.push_back(probe.machine);
  }
  return numbers;
}

// "5 of 9 machines answer: 01 02 03 05 07; 1 only after the time-out: 08 (scanned 00-08 in 4.2 s)"
std::string SummaryLine(const std::vector<Probe>& probes, int from, double seconds, bool interrupted) {
  const std::vector<std::string> answering = MachinesWhere(probes, Answers);
  const std::vector<std::string> late = MachinesWhere(probes, AnswersOnlyLate);
  const int last = probes.empty() ? from : probes.back().machine;
  const std::string tail = fmt::format(" (scanned {}-{} in {:.1f} s{})", MachineText(from), MachineText(last), seconds,
                                       interrupted ? ", interrupted" : "");
  const std::string lateText =
      late.empty() ? "" : fmt::format("; {} only after the time-out: {}", late.size(), Joined(late, " "));
  return std::to_string(answering.size()) + " of " + std::to_string(probes.size()) + " machines answer" +
         (answering.empty() ? "" : ": " + Joined(answering, " ")) + lateText + tail;
}

// The summary line for scripts: the machines read, and those heard only late, as numbers.
Record SummaryRecord(const std::vector<Probe>& probes, double seconds, bool interrupted, const std::string& text) {
  return Record{
      TextField("record", "summary"),
      NumberField("asked", static_cast<long long>(probes.size())),
      NumberListField("answering", NumbersWhere(probes, Answers)),
      NumberListField("answering_late", NumbersWhere(probes, AnswersOnlyLate)),
      DecimalField("seconds", seconds, 3),
      BooleanField("interrupted", interrupted),
      TextField("text", text),
  };
}

void ShowResults(const CommandContext& context, const LineSession& session, const std::vector<Probe>& probes,
                 const ExplainedLine& facts, double seconds, bool interrupted, const std::string& summary) {
  auto writer = context.LineWriter(TableLayout::kColumns, session);
  for (const Probe& probe : probes) {
    // People see the machines that answer (or garble, or answer late); scripts see every probe.
    const bool shown = context.format != Format::kTable || probe.outcome.problem != Outcome::kNoAnswer || probe.heardLate;
    if (shown) writer->Write(ProbeRecord(probe, facts, session.options().line.baudRate));
  }
  writer->Finish();
  if (context.format == Format::kJson) {
    context.out << JsonLine(Stamped(SummaryRecord(probes, seconds, interrupted, summary))) << '\n';
  } else {
    (context.format == Format::kCsv ? context.err : context.out) << summary << '\n';
  }
}

// The rates --baud auto tries, the most common first.
// 115,200 baud is beyond the driver's 16 bits: the host library sets it on the port.
constexpr std::uint32_t kUsualRates[] = {19200, 9600, 57600, 38400, 115200, 4800, 2400, 1200};

// Probes `from` to `to`, listening to the line where it can; after the last
// probe it listens for as long as a silent machine's probe lasts, so that
// the last machines' late replies are heard too.
std::vector<Probe> ScanLine(const CommandContext& context, LineSession& session, const ExplainedLine& facts, int from, int to,
                            bool sayUnheard) {
  std::vector<Probe> probes;
  ScanListening listening(session, facts, sayUnheard, context.err);
  const std::uint32_t baudRate = session.options().line.baudRate;
  {
    const FlagKeeper flags(session.driver());
    ProgressBar progress(context.err, to - from + 1, StderrIsTerminal());
    int answering = 0;
    for (int machine = from; machine <= to && !Interrupted(); ++machine) {
      progress.Update(machine - from,
                      "machine " + MachineText(machine) + ", " + std::to_string(answering) + " answering");
      probes.push_back(ProbeMachine(session.driver(), flags, machine, facts, listening.heard()));
      answering += Answers(probes.back()) ? 1 : 0;
    }
  }
  if (listening.heard() != nullptr && !probes.empty()) {
    SleepUnlessInterrupted(kAttempts * facts.timeoutMs + hostside::QuietGapMs(baudRate));
  }
  for (Probe& probe : probes) JudgeReplyTimes(probe, listening.heard(), facts.timeoutMs, baudRate);
  return probes;
}

int Report(const CommandContext& context, const LineSession& session, const std::vector<Probe>& probes,
           const ExplainedLine& facts, int from, std::chrono::steady_clock::time_point start) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string summary = SummaryLine(probes, from, seconds, Interrupted());
  ShowResults(context, session, probes, facts, seconds, Interrupted(), summary);
  for (const Probe& probe : probes) {
    if (probe.outcome.problem == Outcome::kBadReply) context.Complain(probe.outcome.message);
    if (probe.advice) context.Complain("machine " + MachineText(probe.machine) + " " + ProbeNote(probe, facts.inShell));
  }
  if (Interrupted() && !context.inShell) return InterruptedExitStatus();
  const bool anyAnswered = std::any_of(probes.begin(), probes.end(), AnswersAtAll);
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
  options.listenable = true;
  const int timeoutGivenMs = options.timeoutMs;
  for (const std::uint32_t rate : kUsualRates) {
    if (Interrupted()) return InterruptedExitStatus();
    options.line.baudRate = rate;
    options.timeoutMs = options.timeoutGiven ? std::max(timeoutGivenMs, hostside::LeastUsableTimeoutMs(rate))
                                             : hostside::ProbeTimeoutMs(rate);
    const std::unique_ptr<LineSession> line = OpenLine(options, context.err);
    LineSession& session = *line;
    const ExplainedLine facts = FactsOf(context, session);
    NoticeOnInterrupt(StopNotice(facts, 1));
    const auto start = std::chrono::steady_clock::now();
    const std::vector<Probe> probes = ScanLine(context, session, facts, from, to, rate == kUsualRates[0]);
    ShowRate(context, rate, probes);
    if (std::any_of(probes.begin(), probes.end(), AnswersAtAll)) {
      context.err << "torva scan: machines answer at " << rate << " baud; give the other commands --baud " << rate
                  << '\n' << std::flush;
      return Report(context, session, probes, facts, from, start);
    }
  }
  if (Interrupted()) return InterruptedExitStatus();
  const auto [slowest, fastest] = std::minmax_element(std::begin(kUsualRates), std::end(kUsualRates));
  context.Complain(fmt::format("no machine answered at any of the usual rates ({} to {}): check the port, the wiring, "
                               "and the data bits, parity and stop bits (--data-bits, --parity, --stop-bits)",
                               *slowest, *fastest));
  return kExitFailed;
}

}  // namespace

int RunScan(CommandContext& context) {
  if (!context.args.positionals.empty()) throw UsageError("scan takes no addresses, only --from and --to");
  const int from = static_cast<int>(context.args.Integer("--from").value_or(0));
  const int to = static_cast<int>(context.args.Integer("--to").value_or(kLastMachine));
  if (from > to) throw UsageError("--from must not be above --to");
  if (context.args.Value("--baud") == kAutoBaud) return ScanAtEveryRate(context, from, to);

  LineSession& session = context.workspace.session();
  const ExplainedLine facts = FactsOf(context, session);
  NoticeOnInterrupt(StopNotice(facts, 1));
  const auto start = std::chrono::steady_clock::now();
  const std::vector<Probe> probes = ScanLine(context, session, facts, from, to, true);
  return Report(context, session, probes, facts, from, start);
}

}  // namespace tool
