/*
 * Gives every Sparkplug metric of a job its name, alias, data type and source, and turns line
 * state into metric values and back. The constructor numbers aliases from 1: the fixed node
 * metrics in table order, then each device's status word, then each tag in job order. Each device
 * lists its status word first and its tags after, and tagPlaces_ finds a tag's place in that list.
 * Birth is Data plus a name and properties. NumberOf reads a command's value as a number, undoing
 * what TagValue does on the way out.
 */
#include "gateway/sparkplug/metric_catalogue.h"

#include <cmath>

namespace gateway::sparkplug {
namespace {

struct NodeMetric {
  const char* name;
  DataType type;
  Source source;
};

// Table order is alias order: Rebirth takes alias 1 and Line/Problem alias 9.
constexpr NodeMetric kNodeMetrics[] = {
    {kRebirth, DataType::kBoolean, Source::kRebirth},
    {"Line/Port", DataType::kString, Source::kLinePort},
    {"Line/Baud", DataType::kUInt32, Source::kLineBaud},
    {"Line/Exchanges", DataType::kUInt64, Source::kLineExchanges},
    {"Line/No Answer", DataType::kUInt64, Source::kLineNoAnswer},
    {"Line/Bad Replies", DataType::kUInt64, Source::kLineBadReplies},
    {"Line/Writes", DataType::kUInt64, Source::kLineWrites},
    {"Line/Commands Refused", DataType::kUInt64, Source::kLineCommandsRefused},
    {"Line/Problem", DataType::kString, Source::kLineProblem},
};

// Int64 is left out: NumberOf reads it from the 64-bit field.
bool Signed(DataType type) {
  return type == DataType::kInt8 || type == DataType::kInt16 || type == DataType::kInt32;
}

// UInt32 counts here so that a UInt32 value in the 32-bit field is read too, besides the 64-bit
// one.
bool Unsigned32(DataType type) {
  return type == DataType::kUInt8 || type == DataType::kUInt16 || type == DataType::kUInt32;
}

template <typename T>
const T* As(const Value& value) {
  return std::get_if<T>(&value);
}

}  // namespace

std::uint64_t MillisecondsOf(SystemClock::time_point time) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

// A bit is Boolean whatever its register type, and any scaling makes the tag a Double, since a
// scaled integer register can have a fraction. Any other value type is UInt16.
DataType TypeOfTag(const Tag& tag) {
  if (tag.IsBit()) return DataType::kBoolean;
  if (!tag.scaling.Identity()) return DataType::kDouble;
  switch (tag.type) {
    case hostside::ValueType::kI16: return DataType::kInt16;
    case hostside::ValueType::kU32: return DataType::kUInt32;
    case hostside::ValueType::kI32: return DataType::kInt32;
    case hostside::ValueType::kF32: return DataType::kFloat;
    default: return DataType::kUInt16;
  }
}

// A read error hides any value; a tag with no value is null too.
std::optional<double> ShownValue(const TagState& tag) { return tag.error ? std::nullopt : tag.value; }

Value TagValue(DataType type, const TagState& tag) {
  const std::optional<double> shown = ShownValue(tag);
  if (!shown) return std::monostate{};
  const double number = *shown;
  if (type == DataType::kBoolean) return number != 0;
  if (type == DataType::kFloat) return static_cast<float>(number);
  if (type == DataType::kDouble) return number;
  // Signed types go as their two's complement in 32 bits; UInt32 in the 64-bit field.
  if (Signed(type)) return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::llround(number)));
  // Any nonzero number is true for a Boolean tag; UInt32 70000 goes as 70000 in the 64-bit field.
  if (type == DataType::kUInt32) return static_cast<std::uint64_t>(std::llround(number));
  return static_cast<std::uint32_t>(std::llround(number));
}

// Each type in the field the payload description gives it: the integers of up
// to 32 bits in the 32-bit one, the 64-bit ones in the 64-bit one. UInt32 in
// the 64-bit one too, where some hosts (Eclipse Tahu's codecs) carry it.
std::optional<double> NumberOf(DataType type, const Value& value) {
  if (const auto* word = As<std::uint32_t>(value)) {
    if (Signed(type)) return static_cast<double>(static_cast<std::int32_t>(*word));
    if (Unsigned32(type)) return static_cast<double>(*word);
    return std::nullopt;
  }
  if (const auto* longWord = As<std::uint64_t>(value)) {
    if (type == DataType::kInt64) return static_cast<double>(static_cast<std::int64_t>(*longWord));
    if (type == DataType::kUInt64 || type == DataType::kUInt32) return static_cast<double>(*longWord);
    return std::nullopt;
  }
  if (const auto* single = As<float>(value); single && type == DataType::kFloat) return *single;
  if (const auto* number = As<double>(value); number && type == DataType::kDouble) return *number;
  if (const auto* flag = As<bool>(value); flag && type == DataType::kBoolean) return *flag ? 1.0 : 0.0;
  return std::nullopt;
}

MetricCatalogue::MetricCatalogue(const Job& job) : job_(job), tagPlaces_(job.tags.size()) {
  std::uint64_t alias = 0;
  // After the nine node metrics the aliases go on at 10. A job with one machine and two tags gives
  // it its status word at 10 and the tags at 11 and 12; aliases depend only on the job, so they
  // stay the same from session to session.
  for (const NodeMetric& metric : kNodeMetrics) node_.push_back({metric.name, ++alias, metric.type, metric.source});
  for (std::size_t tag = 0; tag < job.tags.size(); ++tag) {
    const int machine = job.tags[tag].address.machine;
    if (!devices_.contains(machine)) {
      // Alias 0 for now, given below once every device exists, so that all status words come
      // before any tag.
      devices_[machine].push_back({kStatusWord, 0, DataType::kUInt16, Source::kStatusWord, machine});
    }
  }
  for (auto& [machine, metrics] : devices_) metrics.front().alias = ++alias;
  for (std::size_t tag = 0; tag < job.tags.size(); ++tag) {
    const int machine = job.tags[tag].address.machine;
    std::vector<MetricSpec>& metrics = devices_[machine];
    // The tag's index in its device's list, which is where the push_back below puts it.
    tagPlaces_[tag] = {machine, metrics.size()};
    metrics.push_back({job.tags[tag].name, ++alias, TypeOfTag(job.tags[tag]), Source::kTag, machine, tag});
  }
}

const MetricSpec* MetricCatalogue::FindNode(const Metric& metric) const {
  for (const MetricSpec& spec : node_) {
    // A match by alias or by name is enough, and the first spec that matches wins.
    if ((metric.alias && *metric.alias == spec.alias) || (metric.name && *metric.name == spec.name)) return &spec;
  }
  return nullptr;
}

const MetricSpec* MetricCatalogue::FindDevice(int machine, const Metric& metric) const {
  const auto device = devices_.find(machine);
  if (device == devices_.end()) return nullptr;
  for (const MetricSpec& spec : device->second) {
    if ((metric.alias && *metric.alias == spec.alias) || (metric.name && *metric.name == spec.name)) return &spec;
  }
  return nullptr;
}

const MetricSpec& MetricCatalogue::OfTag(std::size_t tag) const {
  // at throws std::out_of_range for a tag index beyond the job's tags.
  const auto [machine, index] = tagPlaces_.at(tag);
  return devices_.at(machine)[index];
}

Metric MetricCatalogue::Birth(const MetricSpec& spec, const LineState& state, const LineFacts& facts,
                              SystemClock::time_point now) const {
  Metric metric = Data(spec, state, facts, now);
  // Only births carry name and properties; data goes by alias alone.
  metric.name = spec.name;
  metric.properties = PropertiesOf(spec);
  return metric;
}

Metric MetricCatalogue::Data(const MetricSpec& spec, const LineState& state, const LineFacts& facts,
                             SystemClock::time_point now) const {
  Metric metric;
  metric.alias = spec.alias;
  metric.datatype = spec.type;
  metric.timestamp = TimeOf(spec, state, now);
  metric.value = ValueOf(spec, state, facts);
  return metric;
}

Value MetricCatalogue::ValueOf(const MetricSpec& spec, const LineState& state, const LineFacts& facts) const {
  const LineMetrics& line = state.metrics;
  switch (spec.source) {
    case Source::kRebirth: return false;
    case Source::kLinePort: return facts.port;
    // Baud is UInt32 but goes in the 64-bit field, as TagValue does for UInt32.
    case Source::kLineBaud: return std::uint64_t{facts.baud};
    case Source::kLineExchanges: return std::uint64_t{line.exchanges};
    case Source::kLineNoAnswer: return std::uint64_t{line.noAnswer};
    case Source::kLineBadReplies: return std::uint64_t{line.badReply};
    case Source::kLineWrites: return std::uint64_t{line.writes};
    case Source::kLineCommandsRefused: return std::uint64_t{line.commandsRefused};
    case Source::kLineProblem: return line.lineProblem;
    case Source::kStatusWord: {
      const std::optional<std::uint16_t> word = state.Machine(spec.machine).statusWord;
      // No status word yet gives a null value.
      return word ? Value{std::uint32_t{*word}} : Value{};
    }
    case Source::kTag: return TagValue(spec.type, state.tags[spec.tag]);
  }
  return std::monostate{};
}

// A tag showing a value is stamped with its read time, and a status word with the machine's last
// good exchange; a failed read, a null status word and the node metrics are stamped `now`, as is a
// tag with no read time.
std::uint64_t MetricCatalogue::TimeOf(const MetricSpec& spec, const LineState& state,
                                      SystemClock::time_point now) const {
  std::optional<SystemClock::time_point> read;
  if (spec.source == Source::kTag && ShownValue(state.tags[spec.tag])) read = state.tags[spec.tag].readAt;
  if (spec.source == Source::kStatusWord && state.Machine(spec.machine).statusWord) {
    read = state.Machine(spec.machine).lastGood;
  }
  return MillisecondsOf(read.value_or(now));
}

std::vector<Property> MetricCatalogue::PropertiesOf(const MetricSpec& spec) const {
  if (spec.source != Source::kTag) return {};
  const Tag& tag = job_.tags[spec.tag];
  // readOnly is true for any tag that is not writable.
  std::vector<Property> properties{{"address", DataType::kString, tag.addressText},
                                   {"readOnly", DataType::kBoolean, !tag.writable}};
  if (!tag.unit.empty()) properties.push_back({"engUnit", DataType::kString, tag.unit});
  // Scale and offset go only with scaling, where TypeOfTag makes the metric a Double.
  if (!tag.scaling.Identity()) {
    properties.push_back({"scale", DataType::kDouble, tag.scaling.scale});
    properties.push_back({"offset", DataType::kDouble, tag.scaling.offset});
  }
  return properties;
}

}  // namespace gateway::sparkplug
