#include "gateway/web/prometheus.h"

#include <fmt/format.h>

namespace gateway::web {
namespace {

using nlohmann::json;

class Exposition {
 public:
  explicit Exposition(std::string line) : line_(std::move(line)) {}

  void Family(const char* name, const char* type, const char* help) {
    text_ += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
  }
  // One sample; `labels` are `key="value"` pairs beyond the line's own.
  void Sample(const char* name, const std::string& labels, const json& value) {
    if (!value.is_number() && !value.is_boolean()) return;
    const double number = value.is_boolean() ? (value.get<bool>() ? 1.0 : 0.0) : value.get<double>();
    text_ += fmt::format("{}{{line=\"{}\"{}{}}} {}\n", name, line_, labels.empty() ? "" : ",", labels, number);
  }
  std::string Text() && { return std::move(text_); }

 private:
  std::string line_;
  std::string text_;
};

std::string Label(const char* key, const json& value) {
  return fmt::format("{}=\"{}\"", key, LabelValue(value.is_string() ? value.get<std::string>() : value.dump()));
}

void LineFigures(Exposition& out, const json& metrics) {
  out.Family("torva_exchanges_total", "counter", "Block reads that went on the line.");
  out.Sample("torva_exchanges_total", "", metrics.value("exchanges", json()));
  out.Family("torva_writes_total", "counter", "Register writes that went on the line.");
  out.Sample("torva_writes_total", "", metrics.value("writes", json()));
  out.Family("torva_failures_total", "counter", "Requests that failed, by kind.");
  const json failures = metrics.value("failures", json::object());
  for (const auto& [kind, count] : failures.items()) {
    out.Sample("torva_failures_total", Label("kind", kind), count);
  }
  out.Family("torva_bus_load_ratio", "gauge", "Wire time of the exchanges over wall time.");
  out.Sample("torva_bus_load_ratio", "", metrics.value("bus_load", json()));
  out.Family("torva_timeout_milliseconds", "gauge", "The reply time-out in force.");
  out.Sample("torva_timeout_milliseconds", "", metrics.value("timeout_ms", json()));
  out.Family("torva_cycle_milliseconds", "gauge", "The last cycle of each poll group.");
  const json cycles = metrics.value("cycle_ms", json::object());
  for (const auto& [group, ms] : cycles.items()) {
    out.Sample("torva_cycle_milliseconds", Label("group", group), ms);
  }
  out.Family("torva_buffered_messages", "gauge", "Data messages waiting for the broker.");
  out.Sample("torva_buffered_messages", "", metrics.value("buffered", json()));
  out.Family("torva_dropped_messages_total", "counter", "Data messages dropped from a full buffer.");
  out.Sample("torva_dropped_messages_total", "", metrics.value("dropped", json()));
  out.Family("torva_broker_connected", "gauge", "1 while the broker connection is up.");
  out.Sample("torva_broker_connected", "", metrics.value("/broker/connected"_json_pointer, json()));
}

void MachineFigures(Exposition& out, const json& machines) {
  struct Figure {
    const char* name;
    const char* type;
    const char* help;
    const char* field;  // of a machine's document
  };
  const Figure figures[] = {
      {"torva_machine_online", "gauge", "1 while the machine answers.", "online"},
      {"torva_machine_no_answer_total", "counter", "Requests the machine left unanswered.", "no_answer"},
      {"torva_machine_bad_reply_total", "counter", "Replies from the machine that were not acceptable.", "bad_reply"},
      {"torva_machine_latency_milliseconds", "gauge", "The last answered block read's round trip.", "latency_ms"},
      {"torva_machine_latency_max_milliseconds", "gauge", "The slowest answered block read's round trip.",
       "latency_max_ms"},
      {"torva_machine_near_timeout_total", "counter",
       "Answered reads and writes whose replies came near the time-out (above 80 % of it).", "near_timeout"},
  };
  for (const Figure& figure : figures) {
    out.Family(figure.name, figure.type, figure.help);
    for (const json& machine : machines) out.Sample(figure.name, Label("machine", machine["machine"]), machine[figure.field]);
  }
}

void TagFigures(Exposition& out, const json& tags) {
  out.Family("torva_tag_value", "gauge", "A tag's value, scaled, while its quality is good.");
  for (const json& tag : tags) {
    if (tag["quality"] != "good") continue;
    out.Sample("torva_tag_value", Label("tag", tag["name"]) + "," + Label("unit", tag["unit"]), tag["value"]);
  }
}

}  // namespace

std::string LabelValue(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return escaped;
}

std::string PrometheusText(const json& line, const json& machines, const json& tags, const json& metrics) {
  Exposition out(LabelValue(line.value("name", "")));
  LineFigures(out, metrics);
  MachineFigures(out, machines);
  TagFigures(out, tags);
  return std::move(out).Text();
}

}  // namespace gateway::web
