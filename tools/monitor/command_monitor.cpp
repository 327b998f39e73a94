// monitor: listens to a line another host drives, never sending, and shows
// its exchanges with per-machine counts and reply times.
#include <algorithm>
#include <climits>
#include <fstream>
#include <functional>
#include <ostream>

#include <fmt/format.h>

#include "cli/command.h"
#include "common/tool_error.h"
#include "helpers/line_text.h"
#include "hostlib/line_timing.h"
#include "monitor/line_monitor.h"
#include "monitor/listen_port.h"
#include "monitor/monitor_statistics.h"
#include "output/interrupt.h"
#include "output/live.h"
#include "output/terminal.h"

namespace tool {
namespace {

// How often the clock is looked at while the line is quiet.
constexpr int kReadSliceMs = 20;
// How often a live table is drawn again at most.
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);
constexpr long long kLongestDurationSeconds = 31'536'000;

using SteadyClock = std::chrono::steady_clock;

struct MonitorPlan {
  std::string port;  // as given
  LineOptions line;
  std::optional<long long> count;  // exchanges; none: until stopped
  std::optional<SteadyClock::duration> duration;
  bool live;  // a table drawn in place
};

MonitorPlan PlanFrom(const CommandContext& context) {
  const std::optional<std::string> port = context.args.Value("--port");
  if (!port) throw UsageError("monitor needs --port: the port of the line to listen to");
  if (!context.args.positionals.empty()) throw UsageError("monitor takes no arguments");
  MonitorPlan plan{*port, LineOptionsFrom(context.args, TimeoutUse::kExchange),
                   context.args.Integer("--count"), std::nullopt,
                   context.format == Format::kTable && StdoutIsTerminal()};
  if (const std::optional<long long> seconds = context.args.Integer("--duration")) {
    plan.duration = std::chrono::seconds(*seconds);
  }
  return plan;
}

std::string Description(const MonitorPlan& plan) {
  return plan.port + ", " + DescribeLine(plan.line.line) + ", time-out " + std::to_string(plan.line.timeoutMs) + " ms";
}

// The trace the options ask for, of what the monitor hears: TX the other
// host's requests, RX the replies (and bytes outside frames).
class MonitorTrace {
 public:
  MonitorTrace(const LineOptions& options, std::ostream& err) {
    if (!options.trace) return;
    std::ostream* out = &err;
    if (options.traceFile) {
      file_.open(*options.traceFile, std::ios::out | std::ios::trunc);
      if (!file_) throw UsageError("cannot write the trace file " + *options.traceFile);
      out = &file_;
    }
    log_.emplace(out, options.traceDecoded);
  }

  void Record(const LineBurst& burst) {
    if (!log_) return;
    const hostside::Direction direction =
        burst.kind == LineBurst::Kind::kRequest ? hostside::Direction::kSent : hostside::Direction::kReceived;
    log_->Record(direction, burst.start, burst.bytes.data(), burst.bytes.size());
  }

 private:
  std::ofstream file_;
  std::optional<hostside::TraceLog> log_;
};

// What people see of an exchange record, a cell a field: time, machine,
// request, block, result, reply, status, reply_ms, note.
std::vector<std::string> PeopleCells(const Record& record) {
  std::vector<std::string> cells;
  for (const Field& field : record) {
    if (field.audience != Audience::kScripts) cells.push_back(field.value);
  }
  return cells;
}

// One exchange a line as it comes, in columns wide enough for what they hold.
std::string ExchangeLine(const std::vector<std::string>& cells) {
  const std::string line = fmt::format("{:<24}  {:>7}  {:<7}  {:>5}  {:<12}  {:<5}  {:<6}  {:>8}  {}", cells[0],
                                       cells[1], cells[2], cells[3], cells[4], cells[5], cells[6], cells[7], cells[8]);
  return line.substr(0, line.find_last_not_of(' ') + 1);
}

const std::vector<std::string> kExchangeHeading{"time",   "machine", "request",  "block", "result",
                                                "reply",  "status",  "reply_ms", "note"};

// The machines' records for people, without the fault columns that are 0 on
// every machine, so that the table fits a terminal until a fault shows.
std::vector<Record> WithoutQuietFaults(std::vector<Record> machines) {
  for (const char* name : {"no_answer", "bad_checksum", "wrong_codes", "cut_replies", "without_request"}) {
    const auto isNamed = [name](const Field& field) { return field.name == name; };
    const bool quiet = std::all_of(machines.begin(), machines.end(), [&](const Record& record) {
      const auto field = std::find_if(record.begin(), record.end(), isNamed);
      return field == record.end() || field->value == "0";
    });
    if (!quiet) continue;
    for (Record& record : machines) std::erase_if(record, isNamed);
  }
  return machines;
}

// The exchanges as they come, in the chosen format, and the counts at the end.
class MonitorView {
 public:
  MonitorView(const CommandContext& context, const MonitorPlan& plan)
      : context_(context),
        plan_(plan),
        writer_(WithFieldAdded(context.Writer(TableLayout::kColumns), ForScriptsOnly(TextField("line", plan.port)))),
        display_(context.out, [] { return TerminalSize{StdoutRows(), StdoutColumns()}; }) {}

  void Show(const Exchange& exchange) {
    if (plan_.live) return;
    if (context_.format != Format::kTable) {
      writer_->Write(ExchangeRecord(exchange));
      return;
    }
    if (!headed_) context_.out << ExchangeLine(kExchangeHeading) << '\n';
    headed_ = true;
    context_.out << ExchangeLine(PeopleCells(ExchangeRecord(exchange))) << '\n' << std::flush;
  }

  // A live table, drawn again when it is due or `now` asks.
  void Draw(const MonitorStatistics& statistics, double seconds, bool now) {
    if (!plan_.live || (!now && SteadyClock::now() - lastDrawn_ < kRedrawEvery)) return;
    lastDrawn_ = SteadyClock::now();
    std::vector<std::string> lines{
        fmt::format("monitor on {}: {} exchanges in {:.1f} s, nothing sent (Ctrl-C stops)", Description(plan_),
                    statistics.exchanges(), seconds),
        ""};
    const std::vector<Record> machines = statistics.MachineRecords();
    if (!machines.empty()) {
      const std::vector<std::string> table = TableLines(WithoutQuietFaults(machines));
      lines.insert(lines.end(), table.begin(), table.end());
    }
    display_.Show(lines);
  }

  // The counts per machine and the summary; for CSV on stderr, so that
  // standard output stays one table.
  void End(const MonitorStatistics& statistics, const Record& summary, const std::string& summaryLine) {
    if (context_.format == Format::kJson) {
      for (const Record& record : statistics.MachineRecords()) writer_->Write(record);
      writer_->Write(summary);
      return;
    }
    std::ostream& out = context_.format == Format::kCsv ? context_.err : context_.out;
    const std::vector<Record> machines = statistics.MachineRecords();
    if (!plan_.live && !machines.empty()) {
      out << '\n';
      for (const std::string& line : TableLines(WithoutQuietFaults(machines))) out << line << '\n';
    }
    out << "--- " << summaryLine << '\n' << std::flush;
  }

 private:
  const CommandContext& context_;
  const MonitorPlan& plan_;
  std::unique_ptr<RecordWriter> writer_;
  InPlaceDisplay display_;
  bool headed_ = false;
  SteadyClock::time_point lastDrawn_;
};

// Listens until the count or the duration is reached, the user stops it, or
// the port goes; whether the port went.
bool Listen(ListenPort& port, const MonitorPlan& plan, LineMonitor& monitor, const MonitorStatistics& statistics,
            const std::function<void()>& tick) {
  const SteadyClock::time_point start = SteadyClock::now();
  std::uint8_t buffer[512];
  while (!Interrupted()) {
    const int got = port.Read(buffer, sizeof buffer, kReadSliceMs);
    if (got < 0) return true;
    const LineClock::time_point now = LineClock::now();
    if (got > 0) monitor.Receive(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got)), now);
    monitor.Quiet(now);
    if (plan.count && statistics.exchanges() >= *plan.count) return false;
    if (plan.duration && SteadyClock::now() - start >= *plan.duration) break;
    tick();
  }
  monitor.Finish(LineClock::now());
  return false;
}

int RunMonitor(CommandContext& context) {
  const MonitorPlan plan = PlanFrom(context);
  MonitorTrace trace(plan.line, context.err);
  const ListenDevice device = DeviceToListenTo(plan.port, plan.line.line, context.err);
  const std::unique_ptr<ListenPort> port = OpenListenPort(device.device, plan.line.line);
  context.Complain("listening on " + Description(plan) + "; nothing is sent");

  MonitorStatistics statistics;
  MonitorView view(context, plan);
  const SteadyClock::time_point start = SteadyClock::now();
  LineMonitor monitor(
      plan.line.timeoutMs, hostside::QuietGapMs(plan.line.line.baudRate),
      [&](const Exchange& exchange) {
        if (plan.count && statistics.exchanges() >= *plan.count) return;
        statistics.Count(exchange);
        view.Show(exchange);
      },
      [&trace](const LineBurst& burst) { trace.Record(burst); });
  const auto seconds = [&start] { return std::chrono::duration<double>(SteadyClock::now() - start).count(); };
  const auto summaryLine = [&] { return statistics.SummaryLine(seconds(), monitor.noiseBytes(), monitor.cutFrames()); };

  const bool portGone = Listen(*port, plan, monitor, statistics, [&] { view.Draw(statistics, seconds(), false); });
  view.Draw(statistics, seconds(), true);
  view.End(statistics, statistics.SummaryRecord(seconds(), monitor.noiseBytes(), monitor.cutFrames()), summaryLine());
  if (portGone) throw ToolError(kExitNoLine, "port " + plan.port + " is gone");
  return Interrupted() ? InterruptedExitStatus() : kExitOk;
}

}  // namespace

Command MonitorCommand() {
  std::vector<OptionInfo> options{
      {"--port", "NAME", "the port to listen to (/dev/ttyUSB0); nothing is ever sent on it"},
      {"--timeout", "MS",
       "how long a request waits for its reply before it counts as unanswered, up to 60000 (default 500, longer on "
       "slow lines): the time-out of the host that drives the line",
       NumberCheck(10, hostside::kLongestTimeoutMs)},
      {"--count", "N", "stop after N exchanges (default: until Ctrl-C)", NumberCheck(1, INT32_MAX)},
      {"--duration", "SECONDS", "stop after SECONDS", NumberCheck(1, kLongestDurationSeconds)}};
  for (const OptionInfo& option :
       LineOptionsNamed({"--baud", "--data-bits", "--parity", "--stop-bits", "--trace", "--trace-file"})) {
    options.push_back(option);
  }
  return Command{
      "monitor", "monitor --port NAME [--count N] [--duration SECONDS] [options]",
      "listen to a line another host drives, sending nothing",
      "Listens to the port of a line that another host (an HMI) drives, without ever sending:\n"
      "the port is opened for reading only and its modem lines are left as they are. Requests\n"
      "and replies are told apart by their frames, each reply is paired with the request before\n"
      "it, and each exchange is shown with its reply time (from the request's last byte to the\n"
      "reply's first). Per machine it counts requests, replies, requests without an answer\n"
      "(another request came first, or the line stayed quiet beyond --timeout), bad checksums,\n"
      "wrong codes, cut replies and replies without a request, with the spread of reply times.\n"
      "On a terminal the counts update in place. Ctrl-C (or --count, --duration) ends it with a\n"
      "summary; exit status 130 after Ctrl-C, 143 after SIGTERM. Linux only for now.",
      std::move(options), kOutputOptions, RunMonitor};
}

}  // namespace tool
