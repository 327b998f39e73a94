/*
 * Speaks for the line as a Sparkplug B edge node: it turns the line's state into births and data
 * on the broker link, and broker messages into writes. Connected subscribes and either births at
 * once or waits for the primary host's STATE, which TakeState follows. Birth sends NBIRTH and then
 * a DBIRTH for each readable machine, and DeviceBirth follows each DBIRTH with what waited, as
 * historical DDATA. MachineRead, MachineChanged, Metrics and Acknowledge send only what moved,
 * each through Send, which numbers every message with seq; SendOrKeep parks data in the waiting
 * store while a device is not live. Take sorts incoming messages into STATE, NCMD and DCMD.
 */
#include "gateway/sparkplug/edge_node.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "gateway/core/write_command.h"
#include "hostlib/address_text.h"

namespace gateway::sparkplug {
namespace {

// With 600 metrics waiting, the history goes as three DDATA of 256, 256 and 88.
constexpr std::size_t kHistoryPerMessage = 256;  // metrics in one historical DDATA

// Message carries its payload as text, so the encoded bytes are copied into a string one for one.
std::string AsText(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The same bdSeq goes in the NBIRTH and in the NDEATH of a connection, so a host can pair the two.
Metric BdSeqMetric(std::uint64_t bdSeq, std::uint64_t timestamp) {
  Metric metric;
  metric.name = kBdSeq;
  metric.datatype = DataType::kUInt64;
  metric.timestamp = timestamp;
  metric.value = bdSeq;
  return metric;
}

}  // namespace

// Every tag starts with no value shown and no read-back, and every node metric with a default
// Value, so the first Birth sets them all.
EdgeNode::EdgeNode(const Job& job, BrokerLink& link, LineFacts facts)
    : job_(job),
      link_(link),
      facts_(std::move(facts)),
      catalogue_(job),
      tagsShown_(job.tags.size()),
      readBacks_(job.tags.size()),
      lineShown_(catalogue_.node().size()),
      memory_(job.publish.bufferMessages) {
  // The keys of devicesBorn_ are the machines the node knows; MachineRead, MachineChanged and Take
  // ignore or refuse any other machine.
  for (const auto& [machine, metrics] : catalogue_.devices()) devicesBorn_[machine] = false;
}

// An NDEATH carries no seq, so it is built here and not through Send; it serves as the Last Will
// at QoS 1 and as the farewell at the node's QoS.
Message EdgeNode::Death(const Job& job, std::uint64_t bdSeq, int qos) {
  Payload payload;
  payload.timestamp = MillisecondsOf(SystemClock::now());
  payload.metrics.push_back(BdSeqMetric(bdSeq, *payload.timestamp));
  return Message{fmt::format("{}/{}/NDEATH/{}", kNamespace, job.sparkplug->groupId, job.sparkplug->edgeNodeId),
                 AsText(Encode(payload)), false, qos};
}

std::string EdgeNode::DeviceId(int machine) { return "m" + hostside::MachineText(machine); }

// Type DDATA with device d gives "spBv1.0/{group}/DDATA/{node}/d"; an empty device leaves the last
// level off.
std::string EdgeNode::Topic(const char* type, const std::string& device) const {
  std::string topic = fmt::format("{}/{}/{}/{}", kNamespace, job_.sparkplug->groupId, type, job_.sparkplug->edgeNodeId);
  return device.empty() ? topic : topic + "/" + device;
}

// Same formula as DeathOf, so the NBIRTH carries the bdSeq of the Will registered for this
// attempt: first 250 and attempt 10 give 4. The command topics are subscribed before any birth, so
// commands sent right after a birth are heard.
void EdgeNode::Connected(std::uint64_t attempt, const LineState& state, SystemClock::time_point now) {
  bdSeq_ = (firstBdSeq_ + attempt) % 256;
  link_.Subscribe(Topic("NCMD"));
  link_.Subscribe(Topic("DCMD") + "/+");
  if (job_.sparkplug->primaryHostId.empty()) {
    Birth(state, now);
    return;
  }
  // The host's retained STATE answers the subscription.
  hostOnline_ = false;
  // hostOnline_ was set false just above, so a retained STATE saying online counts as a change in
  // TakeState and births the node.
  link_.Subscribe(fmt::format("{}/STATE/{}", kNamespace, job_.sparkplug->primaryHostId));
}

// Shown values and the host's newest STATE time stay; seq restarts in the next Birth. While
// unborn, SendOrKeep parks device data as history.
void EdgeNode::Disconnected() {
  born_ = false;
  for (auto& [machine, born] : devicesBorn_) born = false;
}

void EdgeNode::Birth(const LineState& state, SystemClock::time_point now) {
  // NBIRTH always carries seq 0; when its Send fails, born_ stays false and no DBIRTH goes.
  seq_ = 0;
  std::vector<Metric> metrics{BdSeqMetric(bdSeq_, MillisecondsOf(now))};
  for (std::size_t index = 0; index < catalogue_.node().size(); ++index) {
    metrics.push_back(catalogue_.Birth(catalogue_.node()[index], state, facts_, now));
    // Recorded so that Metrics sends a node metric again only once its value differs from what the
    // birth showed.
    lineShown_[index] = metrics.back().value;
  }
  if (!Send("NBIRTH", "", std::move(metrics), now)) return;
  born_ = true;
  for (const auto& [machine, born] : devicesBorn_) {
    // A machine that is not yet readable is born later, by MachineRead, after its first good read.
    if (Readable(machine, state)) DeviceBirth(machine, state, now);
  }
}

void EdgeNode::DeviceBirth(int machine, const LineState& state, SystemClock::time_point now) {
  // Read-backs newer than the last poll stand in for the polled values, and the deadband of each
  // tag restarts from what this birth shows.
  const LineState known = WithReadBacks(state);
  std::vector<Metric> metrics;
  for (const MetricSpec& spec : catalogue_.device(machine)) {
    metrics.push_back(catalogue_.Birth(spec, known, facts_, now));
    if (spec.source == Source::kTag) tagsShown_[spec.tag] = ShownValue(known.tags[spec.tag]);
  }
  statusShown_[machine] = state.Machine(machine).statusWord;
  // A copy, because Send takes the metrics and SendHistory compares the waited metrics with them
  // afterwards. History goes only when the DBIRTH went; otherwise it keeps waiting.
  const std::vector<Metric> born = metrics;
  if (!Send("DBIRTH", DeviceId(machine), std::move(metrics), now)) return;
  devicesBorn_[machine] = true;
  SendHistory(machine, born, now);
}

// The newest read of a metric that waited is often the one the birth shows:
// it does not go again as history.
void EdgeNode::SendHistory(int machine, const std::vector<Metric>& born, SystemClock::time_point now) {
  // Each metric of the birth cancels at most the newest waited metric of its alias, and only one
  // with the same time stamp and value. For waited alias 12 at t1 and at t2, and a birth showing
  // alias 12 at t2 with the same value, only t1 goes.
  std::vector<Metric> waited = waiting_->TakeOf(machine);
  std::vector<bool> shown(waited.size());
  for (const Metric& birth : born) {
    // Walks from the end so that only the newest waited metric of that alias is compared.
    for (std::size_t index = waited.size(); index-- > 0;) {
      if (waited[index].alias != birth.alias) continue;
      shown[index] = waited[index].timestamp == birth.timestamp && waited[index].value == birth.value;
      break;
    }
  }
  std::vector<Metric> batch;
  auto flush = [&] {
    if (!batch.empty()) Send("DDATA", DeviceId(machine), std::move(batch), now);
    batch.clear();
  };
  for (std::size_t index = 0; index < waited.size(); ++index) {
    if (shown[index]) continue;
    batch.push_back(std::move(waited[index]));
    if (batch.size() == kHistoryPerMessage) flush();
  }
  flush();
}

// seq_ moves on only when the link takes the message, so a failed publish leaves its number for
// the next one; 255 is followed by 0.
bool EdgeNode::Send(const char* type, const std::string& device, std::vector<Metric> metrics,
                    SystemClock::time_point now) {
  Payload payload;
  payload.timestamp = MillisecondsOf(now);
  payload.seq = seq_;
  payload.metrics = std::move(metrics);
  if (!link_.Publish(Message{Topic(type, device), AsText(Encode(payload)), false, job_.sparkplug->qos})) return false;
  seq_ = (seq_ + 1) % 256;
  return true;
}

// The machine must be online, and at least one of its tags must have been read at some time.
bool EdgeNode::Readable(int machine, const LineState& state) const {
  if (!state.Machine(machine).online()) return false;
  const std::vector<MetricSpec>& metrics = catalogue_.device(machine);
  return std::any_of(metrics.begin(), metrics.end(), [&state](const MetricSpec& spec) {
    return spec.source == Source::kTag && state.tags[spec.tag].readAt.has_value();
  });
}

bool EdgeNode::DeviceLive(int machine) const {
  const auto device = devicesBorn_.find(machine);
  return born_ && device != devicesBorn_.end() && device->second;
}

void EdgeNode::SendOrKeep(int machine, std::vector<Metric> metrics, SystemClock::time_point now) {
  // Send gets a copy, so the metrics can still be kept when the publish fails; each kept metric is
  // marked historical first.
  if (metrics.empty() || (DeviceLive(machine) && Send("DDATA", DeviceId(machine), metrics, now))) return;
  for (Metric& metric : metrics) {
    metric.historical = true;
    waiting_->Keep(machine, metric);
  }
}

void EdgeNode::MachineChanged(const MachineState& machine, const LineState& state, SystemClock::time_point now) {
  const int number = machine.machine;
  // Nothing while the node is unborn: the next Birth shows the machine as it then is.
  if (!born_ || !devicesBorn_.contains(number)) return;
  if (machine.health.disabled()) {
    // The device counts as dead only once the DDEATH went; otherwise the next change tries again.
    if (devicesBorn_[number] && Send("DDEATH", DeviceId(number), {}, now)) devicesBorn_[number] = false;
    return;
  }
  // A machine answering again is born on its next read.
  if (!devicesBorn_[number] || statusShown_[number] == machine.statusWord) return;
  statusShown_[number] = machine.statusWord;
  // The first metric of every device is its status word, so front() is the status word's spec.
  SendOrKeep(number, {catalogue_.Data(catalogue_.device(number).front(), state, facts_, now)}, now);
}

// A value becoming null or null becoming a value is a move; so is a value
// moving beyond its deadband. One failure following another is not.
bool EdgeNode::Moved(std::size_t tag, const TagState& read) const {
  // A shown 10 followed by a failed read moves; a failed read followed by another failed read does
  // not, since both are null.
  const std::optional<double>& shown = tagsShown_[tag];
  const std::optional<double> value = ShownValue(read);
  if (value.has_value() != shown.has_value()) return true;
  return value && MovedBeyondDeadband(job_.tags[tag], shown, *value);
}

LineState EdgeNode::WithReadBacks(const LineState& state) const {
  LineState known = state;
  for (std::size_t tag = 0; tag < readBacks_.size(); ++tag) {
    if (readBacks_[tag]) known.tags[tag] = *readBacks_[tag];
  }
  return known;
}

// A poll of one group clears the read-backs of that group's tags on this machine, since the poll
// is newer. When the node is unborn, the moved values fall through to SendOrKeep and wait as
// history; tagsShown_ is updated for them all the same, so the deadband runs from what was sent or
// kept.
void EdgeNode::MachineRead(int machine, std::size_t group, const LineState& state, SystemClock::time_point now) {
  if (!devicesBorn_.contains(machine)) return;
  for (const MetricSpec& spec : catalogue_.device(machine)) {
    if (spec.source == Source::kTag && job_.tags[spec.tag].group == group) readBacks_[spec.tag].reset();
  }
  // A machine is born with the values of its first read since it answers.
  // Until then its DDEATH says its values are stale: a failed read says
  // nothing more, and no value of before goes again as history.
  if (born_ && !devicesBorn_[machine]) {
    if (Readable(machine, state)) DeviceBirth(machine, state, now);
    return;
  }
  std::vector<Metric> metrics;
  for (const MetricSpec& spec : catalogue_.device(machine)) {
    if (spec.source != Source::kTag || job_.tags[spec.tag].group != group) continue;
    const TagState& read = state.tags[spec.tag];
    if (!Moved(spec.tag, read)) continue;
    tagsShown_[spec.tag] = ShownValue(read);
    metrics.push_back(catalogue_.Data(spec, state, facts_, now));
  }
  SendOrKeep(machine, std::move(metrics), now);
}

void EdgeNode::Metrics(const LineState& state, SystemClock::time_point now) {
  // NDATA is never kept for later: the next NBIRTH shows the node metrics anyway.
  if (!born_) return;
  std::vector<Metric> changed;
  for (std::size_t index = 0; index < catalogue_.node().size(); ++index) {
    Metric metric = catalogue_.Data(catalogue_.node()[index], state, facts_, now);
    // Values compare by alternative as well as by content.
    if (metric.value == lineShown_[index]) continue;
    lineShown_[index] = metric.value;
    changed.push_back(std::move(metric));
  }
  if (!changed.empty()) Send("NDATA", "", std::move(changed), now);
}

void EdgeNode::Acknowledge(const Acknowledgement& ack, const LineState& state, SystemClock::time_point now) {
  // Only a write that was accepted and read a value back sends anything.
  if (ack.Refused() || !ack.readBack || !*ack.readBack) return;
  // ack.tag points into job_.tags, so the pointer difference is the tag's index.
  const std::size_t tag = static_cast<std::size_t>(ack.tag - job_.tags.data());
  const MetricSpec& spec = catalogue_.OfTag(tag);
  // Kept with `now` as its read time, so births show it until the next poll of its group clears
  // it, and the deadband of the next poll measures from it.
  readBacks_[tag] = TagState{**ack.readBack, std::nullopt, now};
  tagsShown_[tag] = **ack.readBack;
  SendOrKeep(spec.machine, {catalogue_.Data(spec, WithReadBacks(state), facts_, now)}, now);
}

CommandTaken EdgeNode::Take(const Incoming& message, const LineState& state, SystemClock::time_point now) {
  // Compared first. Without a primary host this topic is one the node never subscribed to.
  if (message.topic == fmt::format("{}/STATE/{}", kNamespace, job_.sparkplug->primaryHostId)) {
    TakeState(message, state, now);
    return {};
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.payload.data());
  const std::optional<Payload> payload = Decode({bytes, message.payload.size()});
  // A payload that does not decode is refused, whatever its topic.
  if (!payload) return {{}, "the payload is no Sparkplug B payload"};
  if (message.topic == Topic("NCMD")) return TakeNodeCommand(*payload, state, now);
  const std::string devicePrefix = Topic("DCMD") + "/";
  if (message.topic.starts_with(devicePrefix)) {
    const std::string device = message.topic.substr(devicePrefix.size());
    for (const auto& [machine, born] : devicesBorn_) {
      // The device in the topic is matched against the id of each known machine, so an unknown
      // device is refused.
      if (DeviceId(machine) == device) return TakeDeviceCommand(machine, *payload);
    }
    return {{}, fmt::format("the node has no device {}", device)};
  }
  return {};
}

// A STATE older than one seen already is of an earlier session of the host.
void EdgeNode::TakeState(const Incoming& message, const LineState& state, SystemClock::time_point now) {
  // Parsing with exceptions off yields a discarded value on bad JSON, which is not an object and
  // so is ignored.
  const nlohmann::json document = nlohmann::json::parse(message.payload, nullptr, false);
  if (!document.is_object() || !document.contains("online") || !document["online"].is_boolean()) return;
  if (document.contains("timestamp") && document["timestamp"].is_number_unsigned()) {
    const auto time = document["timestamp"].get<std::uint64_t>();
    // Equal time stamps are taken: after 1000, a STATE of 900 is ignored, and one of 1000 is not.
    // A STATE without a time stamp is always taken.
    if (hostStateTime_ && time < *hostStateTime_) return;
    hostStateTime_ = time;
  }
  const bool online = document["online"].get<bool>();
  if (online == hostOnline_) return;
  hostOnline_ = online;
  if (online) {
    // Births only while the link is up and the node is not born yet.
    if (link_.connected() && !born_) Birth(state, now);
    return;
  }
  if (!born_) return;
  // An offline host while the node is unborn only records the change.
  link_.Renew(Farewell());
  Disconnected();
}

CommandTaken EdgeNode::TakeNodeCommand(const Payload& payload, const LineState& state, SystemClock::time_point now) {
  for (const Metric& metric : payload.metrics) {
    const MetricSpec* spec = catalogue_.FindNode(metric);
    const bool* rebirth = std::get_if<bool>(&metric.value);
    // Any metric that is not Rebirth = true, found by alias or by name, refuses the whole command.
    if (spec == nullptr || spec->source != Source::kRebirth || rebirth == nullptr || !*rebirth) {
      return {{}, fmt::format("NCMD takes {} = true only", kRebirth)};
    }
  }
  if (payload.metrics.empty()) return {{}, "an NCMD without metrics"};
  // A Rebirth while the node is unborn is accepted and does nothing.
  if (born_) Birth(state, now);
  return {};
}

CommandTaken EdgeNode::TakeDeviceCommand(int machine, const Payload& payload) {
  if (payload.metrics.empty()) return {{}, "a DCMD without metrics"};
  CommandTaken taken;
  for (const Metric& metric : payload.metrics) {
    const MetricSpec* spec = catalogue_.FindDevice(machine, metric);
    // A metric with neither name nor alias is named "alias 0" in the refusal.
    const std::string named = metric.name.value_or(fmt::format("alias {}", metric.alias.value_or(0)));
    if (spec == nullptr || spec->source != Source::kTag) {
      return {{}, fmt::format("device {} has no tag {}", DeviceId(machine), named)};
    }
    // The metric's own data type when given, otherwise the tag's; NumberOf reads the value in the
    // field that type uses.
    const DataType type = metric.datatype.value_or(spec->type);
    const std::optional<double> number = NumberOf(type, metric.value);
    if (!number) return {{}, fmt::format("{}: the value is not a number of its data type", spec->name)};
    // The write is built as an ordinary JSON command with verify on, so ReadCommand applies the
    // same checks as to any other command. The id counter moves on even when the command is
    // refused later.
    const std::string command = nlohmann::json{{"id", fmt::format("sparkplug-{}", ++commands_)},
                                               {"tag", spec->name},
                                               {"value", *number},
                                               {"verify", true}}
                                    .dump();
    const CommandReading reading = ReadCommand(job_, command);
    // Each refusal returns a fresh CommandTaken, dropping the writes gathered so far: all of a
    // message or none.
    if (!reading.command) return {{}, fmt::format("{}: {}", spec->name, reading.error)};
    // After the tag's own checks, so that a tag not writable says so whatever the value.
    if (type != spec->type) {
      return {{}, fmt::format("{}: a {} value for a {} metric", spec->name, NameOf(type), NameOf(spec->type))};
    }
    WriteRequest request;
    request.payload = command;
    taken.writes.push_back(std::move(request));
  }
  return taken;
}

}  // namespace gateway::sparkplug
