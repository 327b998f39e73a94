/*
 * Turns the line's state into MQTT messages under the line's topics: a retained online status, a
 * retained status per machine, metrics, and data per machine and group. It also turns incoming cmd
 * and tag set topics into write requests whose answers go back to the requester. Status and
 * metrics go straight to the link, and only while session_ is set. Data goes through a waiting
 * buffer (its own Outbox, or one given to WaitIn) that FlushOutbox drains on connecting and after
 * each new message. A group is sent when a value moved beyond its deadband, an error changed, or
 * the heartbeat ran out; each message carries a rising sequence number.
 */
#include "gateway/mqtt/publisher.h"

#include <fmt/format.h>

#include <algorithm>

#include "gateway/job.h"
#include "helpers/line_text.h"
#include "hostlib/address_text.h"

namespace gateway {
namespace {

using nlohmann::json;

constexpr std::string_view kSetSuffix = "/set";

std::string MachineTopic(int machine, const char* what) {
  return fmt::format("m/{}/{}", hostside::MachineText(machine), what);
}

}  // namespace

// Built from the job alone and retained, so that it replaces the online status left on the broker;
// MqttFace::Stop passes it as the farewell.
Message OfflineStatus(const Job& job, const std::string& session) {
  return Message{fmt::format("{}/{}/status", job.broker.prefix, job.line.name),
                 json{{"online", false}, {"session", session}}.dump(), true};
}

Publisher::Publisher(const Job& job, BrokerLink& link, LineFacts facts)
    : job_(job),
      link_(link),
      facts_(std::move(facts)),
      outbox_(job.publish.bufferMessages, job.publish.bufferBytes, std::chrono::seconds(job.publish.bufferAgeS)),
      tagsShown_(job.tags.size()) {
  // Each machine that owns a tag gets an empty status entry, and each (machine, group) pair gets
  // one report listing its tags; at() later throws for anything not listed here.
  for (std::size_t tag = 0; tag < job.tags.size(); ++tag) {
    const int machine = job.tags[tag].address.machine;
    statuses_[machine];
    reports_[{machine, job.tags[tag].group}].tags.push_back(tag);
  }
}

std::string Publisher::Topic(std::string_view rest) const { return facts_.topics + std::string(rest); }

Message Publisher::OnlineStatus(const std::string& lineProblem) const {
  const json status{{"online", true},
                    {"session", facts_.session},
                    {"version", facts_.version},
                    {"port", facts_.port},
                    {"baud", facts_.baud},
                    {"line_problem", lineProblem.empty() ? json(nullptr) : json(lineProblem)},
                    {"ts", helpers::IsoUtc(SystemClock::now())}};
  return Message{Topic("status"), status.dump(), true};
}

void Publisher::LineProblemChanged(const LineState& state) {
  if (session_) link_.Publish(OnlineStatus(state.metrics.lineProblem));
}

// A machine not yet tried in this run keeps the retained status it has, so
// that a start does not flip it to never-seen and back.
void Publisher::Connected(const LineState& state) {
  session_ = true;
  link_.Subscribe(Topic("cmd"));
  link_.Subscribe(Topic("tag/+/set"));
  link_.Publish(OnlineStatus(state.metrics.lineProblem));
  for (const MachineState& machine : state.machines) {
    // Only machines whose status was already shown in this run hold a value, so only those are
    // republished.
    if (statuses_.at(machine.machine)) PublishStatus(machine);
  }
  // Passing true marks everything taken here as replayed, since it waited for this connection.
  FlushOutbox(true);
}

void Publisher::MachineChanged(const MachineState& machine) {
  const StatusShown now{machine.comm(), machine.statusWord};
  if (statuses_.at(machine.machine) == now) return;
  PublishStatus(machine);
}

void Publisher::PublishStatus(const MachineState& machine) {
  // The status is recorded even without a session, so that Connected can republish it.
  statuses_.at(machine.machine) = StatusShown{machine.comm(), machine.statusWord};
  if (!session_) return;  // it goes out on connecting
  link_.Publish(Message{Topic(MachineTopic(machine.machine, "status")), MachineStatusJson(machine).dump(), true});
}

bool Publisher::Moved(const Report& report, const LineState& state, SteadyClock::time_point now) const {
  // Example: with heartbeatMs 5000, a report last sent 5 s ago goes out even if nothing moved; a
  // report never sent always goes out.
  if (!report.everSent || now - report.lastSent >= std::chrono::milliseconds(job_.publish.heartbeatMs)) return true;
  for (const std::size_t tag : report.tags) {
    const TagState& read = state.tags[tag];
    const TagShown& shown = tagsShown_[tag];
    // A read going from a failure to a value, from a value to a failure, or to a different
    // outcome, counts as moved.
    if (read.error != shown.error) return true;
    if (!read.error && MovedBeyondDeadband(job_.tags[tag], shown.value, *read.value)) return true;
  }
  return false;
}

void Publisher::WaitIn(WaitingData* buffer, std::uint64_t lastSequence) {
  // A null buffer restores the publisher's own outbox; the sequence never goes backwards.
  waiting_ = buffer == nullptr ? &outbox_ : buffer;
  sequence_ = std::max(sequence_, lastSequence);
}

void Publisher::MachineRead(int machine, std::size_t group, const LineState& state, SteadyClock::time_point now) {
  tagsSent_.clear();
  Report& report = reports_.at({machine, group});
  if (!Moved(report, state, now)) return;
  tagsSent_ = report.tags;
  json values = json::object();
  json errors = json::object();
  for (const std::size_t tag : report.tags) {
    const TagState& read = state.tags[tag];
    const std::string& name = job_.tags[tag].name;
    if (read.error) {
      errors[name] = hostside::OutcomeName(*read.error);
    } else {
      values[name] = NumberJson(*read.value);
      // The shown value changes only on good reads, so the deadband compares against the last
      // value actually sent.
      tagsShown_[tag].value = read.value;
    }
    tagsShown_[tag].error = read.error;
  }
  report.everSent = true;
  report.lastSent = now;
  // Wall time stamps the message and the history; the steady `now` only times the heartbeat.
  const SystemClock::time_point polledAt = SystemClock::now();
  sentAt_ = polledAt;
  // The sequence is incremented first: starting from 0, the first message carries 1. SendData
  // overwrites "replayed".
  SendData(Topic(MachineTopic(machine, "data")), json{{"ts", helpers::IsoUtc(polledAt)},
                                                      {"seq", ++sequence_},
                                                      {"group", job_.groups[group].name},
                                                      {"values", std::move(values)},
                                                      {"errors", std::move(errors)},
                                                      {"replayed", false},
                                                      {"possible_repeat", false}},
           polledAt);
}

void Publisher::Metrics(const LineState& state, SteadyClock::time_point now) {
  const double wallMs = std::chrono::duration<double, std::milli>(now - lastMetrics_).count();
  // Example: wireMs grew by 250 over 1000 ms of wall time, so busLoad is 0.25; the first call has
  // no earlier point and gives 0.
  busLoad_ = lastMetrics_ == SteadyClock::time_point{} || wallMs <= 0
                 ? 0.0
                 : (state.metrics.wireMs - wireAtLastMetrics_) / wallMs;
  lastMetrics_ = now;
  wireAtLastMetrics_ = state.metrics.wireMs;
  if (!session_) return;
  const json report = MetricsJson(job_, state.metrics, state.machines, busLoad_, Broker(), SystemClock::now());
  link_.Publish(Message{Topic("metrics"), report.dump(), false});
}

void Publisher::Acknowledge(const std::string& responseTopic, const std::string& correlationData,
                            const Acknowledgement& ack) {
  const std::string payload = AcknowledgementJson(ack).dump();
  // The requester's topic is used only when it holds no wildcard characters; otherwise the answer
  // goes to cmd/ack without correlation data.
  if (!responseTopic.empty() && responseTopic.find_first_of("+#") == std::string::npos) {
    link_.Publish(Message{responseTopic, payload, false}, correlationData);
    return;
  }
  link_.Publish(Message{Topic("cmd/ack"), payload, false});
}

std::optional<WriteRequest> Publisher::RequestOf(Incoming message) {
  if (message.retained) return std::nullopt;  // a command left on the broker is no request of now
  // The reply owns the response topic and the correlation data, so the answer can be given after
  // this message is gone.
  AnswerHere reply = [this, topic = std::move(message.responseTopic),
                      correlation = std::move(message.correlationData)](const Acknowledgement& ack) {
    Acknowledge(topic, correlation, ack);
  };
  if (message.topic == Topic("cmd")) {
    return WriteRequest{WriteRequest::Form::kCommand, "", std::move(message.payload), "", std::move(reply)};
  }
  const std::string setPrefix = Topic("tag/");
  const std::string_view topic = message.topic;
  if (!topic.starts_with(setPrefix) || !topic.ends_with(kSetSuffix)) return std::nullopt;
  // The name is what lies between Topic("tag/") and "/set".
  std::string name(topic.substr(setPrefix.size(), topic.size() - setPrefix.size() - kSetSuffix.size()));
  return WriteRequest{WriteRequest::Form::kSetValue, std::move(name), std::move(message.payload), "", std::move(reply)};
}

BrokerFigures Publisher::Broker() const {
  return BrokerFigures{job_.broker.host,  job_.broker.port,   link_.connected(),
                       waiting_->size(), waiting_->dropped(), link_.published()};
}

// Data goes through the buffer, to be kept as long as the buffer needs it;
// whatever waits there behind older data or an absent broker reaches
// subscribers late, and is marked so.
void Publisher::SendData(const std::string& topic, json data, SystemClock::time_point polledAt) {
  if (!job_.JsonTopics()) return;  // a Sparkplug-only line: what was sent still counts for the history
  // Data is marked replayed when there is no session yet, or when older data still waits ahead of
  // it.
  data["replayed"] = !session_ || !waiting_->AllHanded();
  waiting_->Push(Message{topic, data.dump(), false}, polledAt);
  FlushOutbox(false);
}

void Publisher::FlushOutbox(bool late) {
  while (session_) {
    std::optional<Message> message = waiting_->Take();
    if (!message) return;
    if (late) message->payload = DataMarked(message->payload, "replayed");
    int messageId = 0;
    // A refused publish puts the message back in front and stops, so the order holds and the next
    // flush tries it first.
    if (!link_.Publish(*message, "", &messageId)) {
      waiting_->GiveBack(std::move(*message));
      return;
    }
    // The id lets a buffer that keeps messages until they are acknowledged match the broker's
    // later acknowledgement.
    waiting_->Handed(messageId);
  }
}

}  // namespace gateway
