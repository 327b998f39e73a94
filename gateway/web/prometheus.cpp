/*
 * Renders a view snapshot as Prometheus text. Each family gets HELP and TYPE lines, followed by
 * its samples, and every sample carries the line's escaped name as a label. The line's own figures
 * come first, then each machine figure across all machines, then the tag values. Label values pass
 * through LabelValue so that a backslash, quote or newline cannot break the format.
 */
#include "gateway/web/prometheus.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>

#include "hostlib/address_text.h"

namespace gateway::web {
namespace {

class Exposition {
 public:
  explicit Exposition(std::string line) : line_(std::move(line)) {}

  // Samples must be written right after their Family call, since the text ties them to the HELP
  // and TYPE lines above them.
  void Family(const char* name, const char* type, const char* help) {
    text_ += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
  }
  // One sample; `labels` are `key="value"` pairs beyond the line's own.
  void Sample(const char* name, const std::string& labels, double value) {
    // Doubled braces are literal in fmt. With line "L1", labels kind="no_answer" and value 3.0,
    // this writes torva_failures_total{line="L1",kind="no_answer"} 3.
    text_ += fmt::format("{}{{line=\"{}\"{}{}}} {}\n", name, line_, labels.empty() ? "" : ",", labels, value);
  }
  // Rvalue-qualified: taking the text moves it out, leaving the Exposition spent.
  std::string Text() && { return std::move(text_); }

 private:
  std::string line_;
  std::string text_;
};

// Only the value is escaped; the key is written as given.
std::string Label(const char* key, const std::string& value) { return fmt::format("{}=\"{}\"", key, LabelValue(value)); }

// Counts above 2^53 lose exactness as a double.
double Number(std::uint64_t count) { return static_cast<double>(count); }

void LineFigures(Exposition& out, const ViewSnapshot& view) {
  const LineMetrics& metrics = view.metrics;
  out.Family("torva_exchanges_total", "counter", "Block reads that went on the line.");
  out.Sample("torva_exchanges_total", "", Number(metrics.exchanges));
  out.Family("torva_writes_total", "counter", "Register writes that went on the line.");
  out.Sample("torva_writes_total", "", Number(metrics.writes));
  out.Family("torva_failures_total", "counter", "Requests that failed, by kind.");
  // One family, four samples told apart by the kind label, always in this order.
  const std::pair<const char*, std::uint64_t> failures[] = {{"bad_reply", metrics.badReply},
                                                            {"commands_refused", metrics.commandsRefused},
                                                            {"no_answer", metrics.noAnswer},
                                                            {"refused", metrics.refused}};
  for (const auto& [kind, count] : failures) out.Sample("torva_failures_total", Label("kind", kind), Number(count));
  out.Family("torva_bus_load_ratio", "gauge", "Wire time of the exchanges over wall time.");
  out.Sample("torva_bus_load_ratio", "", view.busLoad);
  out.Family("torva_timeout_milliseconds", "gauge", "The reply time-out in force.");
  out.Sample("torva_timeout_milliseconds", "", metrics.timeoutMs);
  out.Family("torva_cycle_milliseconds", "gauge", "The last cycle of each poll group.");
  // Each index of lastCycleMs is read as the job's poll group at the same index, which gives the
  // group label.
  for (std::size_t group = 0; group < metrics.lastCycleMs.size(); ++group) {
    out.Sample("torva_cycle_milliseconds", Label("group", view.job->groups[group].name), metrics.lastCycleMs[group]);
  }
  out.Family("torva_buffered_messages", "gauge", "Data messages waiting for the broker.");
  out.Sample("torva_buffered_messages", "", Number(view.broker.buffered));
  out.Family("torva_dropped_messages_total", "counter", "Data messages dropped from a full buffer.");
  out.Sample("torva_dropped_messages_total", "", Number(view.broker.dropped));
  out.Family("torva_broker_connected", "gauge", "1 while the broker connection is up.");
  out.Sample("torva_broker_connected", "", view.broker.connected ? 1 : 0);
  out.Family("torva_line_problem", "gauge", "1 while no machine of the line can answer (its device server is away).");
  out.Sample("torva_line_problem", "", metrics.lineProblem.empty() ? 0 : 1);
  out.Family("torva_store_problem", "gauge",
             "1 while the durable store cannot be used: data waits in memory only, no history is kept.");
  out.Sample("torva_store_problem", "", metrics.storeProblem.empty() ? 0 : 1);
}

void MachineFigures(Exposition& out, const ViewSnapshot& view) {
  struct Figure {
    const char* name;
    const char* type;
    const char* help;
    double (*value)(const MachineState&);  // nan: no sample
  };
  const Figure figures[] = {
      {"torva_machine_online", "gauge", "1 while the machine answers.",
       [](const MachineState& m) { return m.online() ? 1.0 : 0.0; }},
      {"torva_machine_no_answer_total", "counter", "Requests the machine left unanswered.",
       [](const MachineState& m) { return Number(m.noAnswer); }},
      {"torva_machine_bad_reply_total", "counter", "Replies from the machine that were not acceptable.",
       [](const MachineState& m) { return Number(m.badReply); }},
      {"torva_machine_latency_milliseconds", "gauge", "The last answered block read's round trip.",
       [](const MachineState& m) { return m.latencyMs.value_or(std::nan("")); }},
      {"torva_machine_latency_max_milliseconds", "gauge", "The slowest answered block read's round trip.",
       [](const MachineState& m) { return m.latencyMaxMs; }},
      {"torva_machine_near_timeout_total", "counter",
       "Answered reads and writes whose replies came near the time-out (above 80 % of it).",
       [](const MachineState& m) { return Number(m.nearTimeout); }},
  };
  for (const Figure& figure : figures) {
    out.Family(figure.name, figure.type, figure.help);
    for (const MachineState& machine : view.machines) {
      // A figure returning NaN, such as the latency of a machine with no answered read yet, writes
      // no sample for that machine, while the family lines are still written.
      const double value = figure.value(machine);
      if (!std::isnan(value)) out.Sample(figure.name, Label("machine", hostside::MachineText(machine.machine)), value);
    }
  }
}

void TagFigures(Exposition& out, const ViewSnapshot& view) {
  out.Family("torva_tag_value", "gauge", "A tag's value, scaled, while its quality is good.");
  for (std::size_t index = 0; index < view.tags.size(); ++index) {
    const TagState& tag = view.tags[index];
    // Tags with an error or no value yet are skipped, so their series disappears while quality is
    // bad instead of showing a stale number.
    if (tag.error || !tag.value) continue;
    const Tag& facts = view.job->tags[index];
    // The unit label is written even when the unit is empty.
    out.Sample("torva_tag_value", Label("tag", facts.name) + "," + Label("unit", facts.unit), *tag.value);
  }
}

}  // namespace

std::string LabelValue(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\' || c == '"') escaped += '\\';
    // A backslash or quote gets a backslash before it, and a newline becomes the two characters
    // backslash and n: say "hi" followed by a newline becomes say \"hi\"\n.
    escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return escaped;
}

std::string PrometheusText(const ViewSnapshot& view) {
  Exposition out(LabelValue(view.lineName));
  // Without a job, only the empty text is returned.
  if (view.job == nullptr) return std::move(out).Text();  // no line shown yet
  LineFigures(out, view);
  MachineFigures(out, view);
  TagFigures(out, view);
  return std::move(out).Text();
}

}  // namespace gateway::web
