/*
 * Builds the JSON documents from the line's typed state. Small helpers turn optional values, times
 * and problem texts into JSON or null, and every reading goes through NumberJson so whole values
 * print as integers. The machine status, tag, metrics, acknowledgement and line documents are
 * assembled field by field. ShownMachineJson extends MachineStatusJson, and RepliesJson serves
 * both it and the metrics, so those fields are spelled alike in every document.
 */
#include "gateway/render/documents.h"

#include <cmath>

#include "helpers/line_text.h"
#include "hostlib/address_text.h"
#include "hostlib/reply_time.h"

namespace gateway {
namespace {

using nlohmann::json;

constexpr char kMayHaveReached[] = "may have reached the machine";

// No value is null, never 0.
json ValueJson(const std::optional<double>& value) { return value ? NumberJson(*value) : json(nullptr); }

// A problem for the metrics: null when there is none.
json TextOrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

template <typename Time>
json TimeJson(const std::optional<Time>& at) {
  // Any clock's time point that helpers::IsoUtc accepts; absent is null.
  return at ? json(helpers::IsoUtc(*at)) : json(nullptr);
}

// latency_ms, latency_max_ms, near_timeout, suggested_timeout_ms: a
// time-out that would serve the machine's usual reply time, once it calls
// for advice (the host library's rule, the tool's too).
json RepliesJson(const MachineState& machine) {
  // Null suggested time-out when the reply times give no advice.
  const std::optional<hostside::TimeoutAdvice> advice = machine.replyTimes.Advice();
  return {{"latency_ms", ValueJson(machine.latencyMs)},
          {"latency_max_ms", machine.latencyMaxMs},
          {"near_timeout", machine.nearTimeout},
          {"suggested_timeout_ms", advice ? json(advice->suggestedMs) : json(nullptr)}};
}

}  // namespace

LineFacts FactsOf(const Job& job, std::string version, std::string session) {
  // Example: prefix "plant" and line "L1" give the topics "plant/L1/"; an empty port reads
  // "simulated".
  return LineFacts{job.line.name,
                   job.line.port.empty() ? "simulated" : job.line.port,
                   job.line.settings.baudRate,
                   std::move(version),
                   std::move(session),
                   job.broker.prefix + "/" + job.line.name + "/"};
}

json NumberJson(double value) {
  // Above 2^53 a double no longer holds every integer, so large whole values stay doubles: 1500.0
  // goes out as 1500, 2.5 and 1e17 as they are.
  constexpr double kLargestExactInteger = 9007199254740992.0;  // 2^53
  if (std::trunc(value) == value && std::fabs(value) < kLargestExactInteger) {
    return json(static_cast<std::int64_t>(value));
  }
  return json(value);
}

std::string DataMarked(const std::string& payload, const char* flag) {
  // Parsed without exceptions: a payload that is not JSON gives no object and goes back unchanged,
  // as does one whose flag is already true.
  json data = json::parse(payload, nullptr, false);
  if (!data.is_object() || data.value(flag, false)) return payload;
  data[flag] = true;
  // Re-serialized compactly, so only a payload that needed the flag changes shape.
  return data.dump();
}

json MachineStatusJson(const MachineState& machine) {
  return {{"online", machine.online()},
          {"comm", CommName(machine.comm())},
          {"status_word", machine.statusWord ? json(*machine.statusWord) : json(nullptr)},
          {"last_good", TimeJson(machine.lastGood)},
          {"no_answer", machine.noAnswer},
          {"bad_reply", machine.badReply}};
}

json ShownMachineJson(const MachineState& machine) {
  json shown = MachineStatusJson(machine);
  shown["machine"] = hostside::MachineText(machine.machine);
  shown["exchanges"] = machine.exchanges;
  // The reply fields are added onto the status, overwriting any key of the same name.
  shown.update(RepliesJson(machine));
  return shown;
}

json TagJson(const Job& job, std::size_t index, const TagState& state) {
  const Tag& tag = job.tags[index];
  return {{"name", tag.name},
          {"address", tag.addressText},
          {"machine", hostside::MachineText(tag.address.machine)},
          {"type", tag.TypeName()},
          {"unit", tag.unit},
          {"writable", tag.writable},
          {"group", job.groups[tag.group].name},
          {"value", ValueJson(state.value)},
          {"quality", QualityName(state)},
          {"ts", TimeJson(state.readAt)}};
}

json MetricsJson(const Job& job, const LineMetrics& metrics, std::span<const MachineState> machines, double busLoad,
                 const BrokerFigures& broker, SystemClock::time_point at) {
  json cycles = json::object();
  // Keyed by group name, indexed as job.groups; a later group with the same name overwrites an
  // earlier one.
  for (std::size_t i = 0; i < job.groups.size(); ++i) cycles[job.groups[i].name] = metrics.lastCycleMs[i];
  json replies = json::object();
  for (const MachineState& machine : machines) {
    // One entry per machine, keyed by its machine text.
    replies[hostside::MachineText(machine.machine)] = RepliesJson(machine);
  }
  return {{"ts", helpers::IsoUtc(at)},
          {"cycle_ms", cycles},
          {"exchanges", metrics.exchanges},
          {"writes", metrics.writes},
          {"failures",
           {{"no_answer", metrics.noAnswer},
            {"bad_reply", metrics.badReply},
            {"refused", metrics.refused},
            {"commands_refused", metrics.commandsRefused}}},
          {"bus_load", busLoad},
          {"timeout_ms", metrics.timeoutMs},
          {"line_problem", TextOrNull(metrics.lineProblem)},
          {"store_problem", TextOrNull(metrics.storeProblem)},
          {"machines", replies},
          {"buffered", broker.buffered},
          {"dropped", broker.dropped},
          {"published", broker.published},
          {"broker", {{"host", broker.host}, {"port", broker.port}, {"connected", broker.connected}}}};
}

json AcknowledgementJson(const Acknowledgement& ack) {
  // A refused command answers with only its id, code and error: no tag, value or read-back.
  if (ack.Refused()) return {{"id", ack.id}, {"ok", false}, {"code", ack.code}, {"error", ack.error}};
  json answer{{"id", ack.id},
              {"tag", ack.tag->name},
              {"ok", ack.ok},
              {"code", ack.code},
              {"value", NumberJson(ack.value)}};
  // Each of these three fields appears only when set; a read-back that is present but empty goes
  // out as null.
  if (ack.mayHaveReached) answer["note"] = kMayHaveReached;
  if (ack.readBack) answer["read_back"] = ValueJson(*ack.readBack);
  if (ack.latencyMs) answer["latency_ms"] = *ack.latencyMs;
  return answer;
}

json LineJson(const LineFacts& facts, const Job& job) {
  json groups = json::array();
  for (const auto& group : job.groups) groups.push_back({{"name", group.name}, {"interval_ms", group.intervalMs}});
  return {{"name", facts.name}, {"port", facts.port},       {"baud", facts.baud},     {"version", facts.version},
          {"session", facts.session}, {"topics", facts.topics}, {"groups", groups}};
}

}  // namespace gateway
