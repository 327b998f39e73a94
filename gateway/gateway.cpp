#include "gateway/gateway.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <thread>

#include "helpers/line_text.h"
#include "hostlib/checked_write.h"
#include "hostlib/line_timing.h"
#include "hostlib/tag_value.h"

namespace gateway {
namespace {

using nlohmann::json;
using SystemClock = std::chrono::system_clock;

constexpr auto kIdleWait = std::chrono::milliseconds(5);
constexpr char kMayHaveReached[] = "may have reached the machine";

std::string Now() { return helpers::IsoUtc(SystemClock::now()); }

// Whole values go out as integers (1500, not 1500.0), as the registers hold them.
json NumberJson(double value) {
  constexpr double kLargestExactInteger = 9007199254740992.0;  // 2^53
  if (std::trunc(value) == value && std::fabs(value) < kLargestExactInteger) {
    return json(static_cast<std::int64_t>(value));
  }
  return json(value);
}

json ValueJson(const std::optional<double>& value) { return value ? NumberJson(*value) : json(nullptr); }

double ElapsedMs(Gateway::SteadyClock::time_point since) {
  return std::chrono::duration<double, std::milli>(Gateway::SteadyClock::now() - since).count();
}

}  // namespace

Gateway::Gateway(const Job& job, hostside::DriverSession& session, std::string version)
    : job_(job),
      session_(session),
      version_(std::move(version)),
      sessionId_(std::to_string(
          std::chrono::duration_cast<std::chrono::milliseconds>(SystemClock::now().time_since_epoch()).count())),
      link_(job.broker, OfflineStatus()),
      plan_(PlanPolls(job)),
      outbox_(job.publish.bufferMessages, job.publish.bufferBytes),
      tags_(job.tags.size()),
      nextCycle_(job.groups.size()) {
  metrics_.lastCycleMs.resize(job.groups.size());
  metrics_.timeoutMs = session.timeoutMs();
  for (const Tag& tag : job.tags) {
    machines_[tag.address.machine];
    metrics_.machines[tag.address.machine];
  }
}

void Gateway::Show(LineView& view) {
  view_ = &view;
  json groups = json::array();
  for (const auto& group : job_.groups) groups.push_back({{"name", group.name}, {"interval_ms", group.intervalMs}});
  view.SetLine({{"name", job_.line.name},
                {"port", job_.line.port.empty() ? "simulated" : job_.line.port},
                {"baud", job_.line.settings.baudRate},
                {"version", version_},
                {"session", sessionId_},
                {"topics", Topic("")},
                {"groups", groups}});
  for (const auto& [machine, state] : machines_) view.SetMachine(machine, ShownMachine(machine));
  for (std::size_t tag = 0; tag < job_.tags.size(); ++tag) ShowTag(tag);
  view.SetMetrics(MetricsReport(0.0));
}

bool Gateway::Connect(std::string* error) { return link_.Start(error); }

void Gateway::Disconnect() { link_.Stop(OfflineStatus()); }

std::string Gateway::Topic(const std::string& rest) const {
  return fmt::format("{}/{}/{}", job_.broker.prefix, job_.line.name, rest);
}

Message Gateway::OnlineStatus() const {
  const json status{{"online", true},
                    {"session", sessionId_},
                    {"version", version_},
                    {"port", job_.line.port.empty() ? "simulated" : job_.line.port},
                    {"baud", job_.line.settings.baudRate},
                    {"ts", Now()}};
  return Message{Topic("status"), status.dump(), true};
}

Message Gateway::OfflineStatus() const {
  return Message{Topic("status"), json{{"online", false}, {"session", sessionId_}}.dump(), true};
}

void Gateway::Run(const std::atomic<bool>& stop) {
  while (!stop) {
    Step(SteadyClock::now());
    std::this_thread::sleep_for(kIdleWait);
  }
}

void Gateway::Step(SteadyClock::time_point now) {
  HandleLinkEvents();
  for (std::size_t group = 0; group < job_.groups.size(); ++group) {
    if (now < nextCycle_[group]) continue;
    nextCycle_[group] = now + std::chrono::milliseconds(job_.groups[group].intervalMs);
    PollGroup(group, now);
  }
  ProbeDisabled(now);
  if (now >= nextMetrics_) {
    nextMetrics_ = now + std::chrono::milliseconds(job_.publish.metricsMs);
    PublishMetrics(now);
  }
}

void Gateway::HandleLinkEvents() {
  while (std::optional<LinkEvent> event = link_.Poll()) {
    if (event->kind == LinkEvent::kConnected) OnConnected();
    if (event->kind == LinkEvent::kMessage) HandleMessage(event->message);
    if (event->kind == LinkEvent::kProblem) brokerProblem_ = event->problem;
  }
  CarryOutViewWrites();
}

void Gateway::CarryOutViewWrites() {
  if (view_ == nullptr) return;
  for (ViewWrite& write : view_->TakeWrites()) write.acknowledgement.set_value(Answer(ReadCommand(job_, write.payload)));
}

// Retained state is published again on every connection, then what waited.
void Gateway::OnConnected() {
  brokerProblem_.clear();
  link_.Subscribe(Topic("cmd"));
  link_.Subscribe(Topic("tag/+/set"));
  link_.Publish(OnlineStatus());
  for (auto& [machine, state] : machines_) PublishMachineStatus(machine, true);
  FlushOutbox();
}

void Gateway::HandleMessage(const Incoming& message) {
  if (message.retained) return;  // a command left on the broker is no request of now
  const std::string setPrefix = Topic("tag/");
  CommandReading reading;
  if (message.topic == Topic("cmd")) {
    reading = ReadCommand(job_, message.payload);
  } else if (message.topic.starts_with(setPrefix) && message.topic.ends_with("/set")) {
    const std::string name = message.topic.substr(setPrefix.size(), message.topic.size() - setPrefix.size() - 4);
    reading = ReadSetValue(job_, name, message.payload);
  } else {
    return;
  }
  if (!reading.id.empty() && !recentIds_.Remember(reading.id)) return;  // answered once already
  Acknowledge(message, Answer(reading).dump());
}

json Gateway::Answer(const CommandReading& reading) {
  if (reading.command) return CarryOut(*reading.command);
  ++metrics_.commandsRefused;
  return json{{"id", reading.id}, {"ok", false}, {"code", reading.code}, {"error", reading.error}};
}

json Gateway::CarryOut(const WriteCommand& command) {
  const Tag& tag = *command.tag;
  const auto start = SteadyClock::now();
  const hostside::Encoding encoding = EncodeTag(tag, command.value);
  const hostside::CheckedWrite write = hostside::WriteRegistersWithReadBack(
      session_, tag.address.machine, tag.address.registerNumber, encoding.words, command.verify);
  for (const hostside::WriteResult& call : write.writes) {
    ++metrics_.writes;
    if (const std::optional<hostside::ReplyTime> answered = hostside::AnsweredIn(call)) {
      NoteReply(tag.address.machine, *answered);
    }
    metrics_.wireMs += 2 * 2 * hostside::FrameWireMs(job_.line.settings.baudRate);
  }
  const hostside::WriteResult& result = write.result;
  const bool done = write.done();
  json ack{{"id", command.id},
           {"tag", tag.name},
           {"ok", done},
           {"code", hostside::OutcomeName(result.outcome)},
           {"value", NumberJson(command.value)}};
  if (!done && result.mayHaveReached) ack["note"] = kMayHaveReached;
  if (write.checked) ack["read_back"] = ValueJson(ReadBack(tag, write.readBack));
  ack["latency_ms"] = ElapsedMs(start);
  return ack;
}

std::optional<double> Gateway::ReadBack(const Tag& tag, const hostside::ReadBack& back) {
  for (const hostside::BlockRead& read : back.reads) NoteBlockRead(tag.address.machine, read, SteadyClock::now());
  if (!back.words) return std::nullopt;
  return DecodeTag(tag, *back.words);
}

void Gateway::Acknowledge(const Incoming& request, const std::string& payload) {
  if (!request.responseTopic.empty() && request.responseTopic.find_first_of("+#") == std::string::npos) {
    link_.Publish(Message{request.responseTopic, payload, false}, request.correlationData);
    return;
  }
  link_.Publish(Message{Topic("cmd/ack"), payload, false});
}

hostside::BlockRead Gateway::ReadBlock(const BlockRef& block, SteadyClock::time_point now) {
  const hostside::BlockRead read = session_.ReadBlock(block.machine, block.firstRegister);
  NoteBlockRead(block.machine, read, now);
  return read;
}

void Gateway::NoteBlockRead(int machine, const hostside::BlockRead& read, SteadyClock::time_point now) {
  if (const std::optional<hostside::ReplyTime> answered = hostside::AnsweredIn(read)) {
    MachineReplies& replies = metrics_.machines[machine];
    replies.latencyMs = answered->callMs;
    replies.latencyMaxMs = std::max(replies.latencyMaxMs, answered->callMs);
    NoteReply(machine, *answered);
  }
  if (read.exchanged) {
    ++metrics_.exchanges;
    metrics_.wireMs += 2 * hostside::FrameWireMs(job_.line.settings.baudRate);
  }
  Account(machine, read.outcome, now);
}

void Gateway::NoteReply(int machine, const hostside::ReplyTime& time) {
  if (hostside::AdviceFor(time)) ++metrics_.machines[machine].nearTimeout;
}

void Gateway::Account(int machine, hostside::Outcome outcome, SteadyClock::time_point now) {
  MachineState& state = machines_[machine];
  if (outcome == hostside::Outcome::kDisabled || outcome == hostside::Outcome::kRefused) {
    if (outcome == hostside::Outcome::kRefused) ++metrics_.refused;
    return;
  }
  ++state.exchanges;
  if (outcome == hostside::Outcome::kDone) {
    state.seen = true;
    state.disabled = false;
    state.lastGood = SystemClock::now();
    state.statusWord = session_.StatusWord(machine);
  } else if (outcome == hostside::Outcome::kNoAnswer) {
    ++state.noAnswer;
    ++metrics_.noAnswer;
    // The driver disables a machine that a block read found silent.
    if (session_.CommFlag(machine).value_or(0) != 0 && !state.disabled) {
      state.disabled = true;
      state.disabledSince = now;
    }
  } else {
    ++state.badReply;
    ++metrics_.badReply;
  }
  PublishMachineStatus(machine, false);
}

void Gateway::ProbeDisabled(SteadyClock::time_point now) {
  for (auto& [machine, state] : machines_) {
    if (state.disabled && now - state.disabledSince >= std::chrono::milliseconds(job_.line.probeIntervalMs)) {
      // Served again: the next poll of its blocks is the probe.
      session_.Enable(machine);
      state.disabled = false;
    }
  }
}

// A machine's values go out as soon as its last block of the group is in,
// not at the end of the cycle: a change reaches subscribers within
// milliseconds of the reply that carried it, wherever the machine stands in
// the cycle.
void Gateway::PollGroup(std::size_t group, SteadyClock::time_point now) {
  const auto start = SteadyClock::now();
  const std::vector<BlockRef>& blocks = plan_.groups[group].blocks;
  std::map<BlockRef, hostside::BlockRead> reads;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    HandleLinkEvents();  // writes go ahead of the polls
    reads[blocks[i]] = ReadBlock(blocks[i], now);
    const int machine = blocks[i].machine;
    if (i + 1 < blocks.size() && blocks[i + 1].machine == machine) continue;
    DecodeTags(machine, group, reads);
    PublishData(machine, group, now);
  }
  metrics_.lastCycleMs[group] = ElapsedMs(start);
  if (view_ != nullptr) view_->SetMetrics(MetricsReport(lastBusLoad_));
}

void Gateway::DecodeTags(int machine, std::size_t group, std::map<BlockRef, hostside::BlockRead>& reads) {
  for (std::size_t i = 0; i < job_.tags.size(); ++i) {
    const Tag& tag = job_.tags[i];
    if (tag.group != group || tag.address.machine != machine) continue;
    TagState& state = tags_[i];
    const std::optional<hostside::TagReading> reading = hostside::ReadingOf(tag, reads);
    state.error = reading && reading->value ? "" : hostside::OutcomeName(reading ? reading->outcome : hostside::Outcome::kRefused);
    if (state.error.empty()) {
      state.value = reading->value;
      state.readAt = reading->readAt;
    }
    ShowTag(i);
  }
}

// A tag as the web view shows it: its value and quality ("good", or why not).
void Gateway::ShowTag(std::size_t index) {
  if (view_ == nullptr) return;
  const Tag& tag = job_.tags[index];
  const TagState& state = tags_[index];
  const char* neverRead = "never-read";
  view_->SetTag(tag.name, {{"name", tag.name},
                           {"address", tag.addressText},
                           {"machine", hostside::MachineText(tag.address.machine)},
                           {"type", tag.TypeName()},
                           {"unit", tag.unit},
                           {"writable", tag.writable},
                           {"group", job_.groups[tag.group].name},
                           {"value", ValueJson(state.value)},
                           {"quality", !state.error.empty() ? state.error : state.value ? "good" : neverRead},
                           {"ts", state.readAt ? json(helpers::IsoUtc(*state.readAt)) : json(nullptr)}});
}

void Gateway::PublishData(int machine, std::size_t group, SteadyClock::time_point now) {
  Report& report = reports_[{machine, group}];
  bool moved = !report.everSent ||
               now - report.lastSent >= std::chrono::milliseconds(job_.publish.heartbeatMs);
  json values = json::object();
  json errors = json::object();
  for (std::size_t i = 0; i < job_.tags.size(); ++i) {
    const Tag& tag = job_.tags[i];
    if (tag.group != group || tag.address.machine != machine) continue;
    TagState& state = tags_[i];
    if (!state.error.empty()) {
      errors[tag.name] = state.error;
      moved = moved || state.error != state.publishedError;
    } else {
      values[tag.name] = NumberJson(*state.value);
      moved = moved || !state.publishedError.empty() || MovedBeyondDeadband(tag, state.published, *state.value);
    }
  }
  if (!moved) return;
  for (std::size_t i = 0; i < job_.tags.size(); ++i) {
    const Tag& tag = job_.tags[i];
    if (tag.group != group || tag.address.machine != machine) continue;
    if (tags_[i].error.empty()) tags_[i].published = tags_[i].value;
    tags_[i].publishedError = tags_[i].error;
  }
  report.everSent = true;
  report.lastSent = now;
  const json data{{"ts", Now()},          {"seq", ++sequence_}, {"group", job_.groups[group].name},
                  {"values", values},      {"errors", errors},  {"replayed", false}};
  Send(Message{Topic(fmt::format("m/{}/data", hostside::MachineText(machine))), data.dump(), false}, true);
}

json Gateway::MachineStatus(int machine) const {
  const MachineState& state = machines_.at(machine);
  return {{"online", state.seen && !state.disabled},
          {"comm", state.disabled ? "disabled" : state.seen ? "answering" : "never-seen"},
          {"status_word", state.statusWord ? json(*state.statusWord) : json(nullptr)},
          {"last_good", state.lastGood ? json(helpers::IsoUtc(*state.lastGood)) : json(nullptr)},
          {"no_answer", state.noAnswer},
          {"bad_reply", state.badReply}};
}

// Every field from the first: the view's readers (Prometheus among them)
// take a machine's document as it stands, before its first poll too.
json Gateway::ShownMachine(int machine) const {
  json shown = MachineStatus(machine);
  shown["machine"] = hostside::MachineText(machine);
  shown["exchanges"] = machines_.at(machine).exchanges;
  shown.update(RepliesJson(machine));
  return shown;
}

void Gateway::PublishMachineStatus(int machine, bool evenIfUnchanged) {
  MachineState& state = machines_[machine];
  const json status = MachineStatus(machine);
  if (view_ != nullptr) view_->SetMachine(machine, ShownMachine(machine));
  std::string payload = status.dump();
  // Counts alone change with every failure: the status goes out when its state does.
  const std::string key = fmt::format("{}{}{}", status["comm"].get<std::string>(), status["status_word"].dump(), state.seen);
  if (!evenIfUnchanged && key == state.published) return;
  state.published = key;
  Send(Message{Topic(fmt::format("m/{}/status", hostside::MachineText(machine))), std::move(payload), true}, false);
}

void Gateway::PublishMetrics(SteadyClock::time_point now) {
  const double wallMs = std::chrono::duration<double, std::milli>(now - lastMetrics_).count();
  lastBusLoad_ = lastMetrics_ == SteadyClock::time_point{} || wallMs <= 0
                     ? 0.0
                     : (metrics_.wireMs - wireAtLastMetrics_) / wallMs;
  lastMetrics_ = now;
  wireAtLastMetrics_ = metrics_.wireMs;
  const json report = MetricsReport(lastBusLoad_);
  Send(Message{Topic("metrics"), report.dump(), false}, false);
  if (view_ != nullptr) view_->SetMetrics(report);
}

json Gateway::RepliesJson(int machine) const {
  const auto found = metrics_.machines.find(machine);
  const MachineReplies replies = found != metrics_.machines.end() ? found->second : MachineReplies{};
  // A time-out that would serve the slowest reply seen, once one came near.
  const std::optional<hostside::TimeoutAdvice> advice =
      hostside::AdviceFor(replies.latencyMaxMs, metrics_.timeoutMs, job_.line.settings.baudRate);
  return {{"latency_ms", ValueJson(replies.latencyMs)},
          {"latency_max_ms", replies.latencyMaxMs},
          {"near_timeout", replies.nearTimeout},
          {"suggested_timeout_ms", advice ? json(advice->suggestedMs) : json(nullptr)}};
}

json Gateway::MetricsReport(double busLoad) const {
  json cycles = json::object();
  for (std::size_t i = 0; i < job_.groups.size(); ++i) cycles[job_.groups[i].name] = metrics_.lastCycleMs[i];
  json machines = json::object();
  for (const auto& [machine, replies] : metrics_.machines) machines[hostside::MachineText(machine)] = RepliesJson(machine);
  json report{{"ts", Now()},
                    {"cycle_ms", cycles},
                    {"exchanges", metrics_.exchanges},
                    {"writes", metrics_.writes},
                    {"failures", {{"no_answer", metrics_.noAnswer}, {"bad_reply", metrics_.badReply},
                                  {"refused", metrics_.refused}, {"commands_refused", metrics_.commandsRefused}}},
                    {"bus_load", busLoad},
                    {"timeout_ms", metrics_.timeoutMs},
                    {"machines", machines},
                    {"buffered", outbox_.size()},
                    {"dropped", outbox_.dropped()},
                    {"published", link_.published()},
                    {"broker", {{"host", job_.broker.host}, {"port", job_.broker.port}, {"connected", link_.connected()}}}};
  return report;
}

// Data keeps its order behind what waits; a status or metrics report is of
// now and goes out at once, or not at all (statuses go out again on connecting).
void Gateway::Send(Message message, bool keepWhileAway) {
  if (link_.connected() && (!keepWhileAway || outbox_.size() == 0) && link_.Publish(message)) return;
  if (!keepWhileAway) return;
  // Marked now: whatever waits here reaches subscribers late.
  json payload = json::parse(message.payload);
  payload["replayed"] = true;
  message.payload = payload.dump();
  outbox_.Push(std::move(message));
  FlushOutbox();
}

void Gateway::FlushOutbox() {
  while (link_.connected()) {
    std::optional<Message> message = outbox_.Pop();
    if (!message) return;
    if (!link_.Publish(*message)) {
      outbox_.PushFront(std::move(*message));
      return;
    }
  }
}

}  // namespace gateway
