// The metrics of the line's edge node, fixed for the job: the node's own
// (the line's figures and its rebirth control) and each machine's, a device
// with its status word and its tags. Every metric has an alias of its own
// across the node, the same in every session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gateway/core/line_state.h"
#include "gateway/job.h"
#include "gateway/render/documents.h"
#include "gateway/sparkplug/payload.h"

namespace gateway::sparkplug {

inline constexpr const char* kBdSeq = "bdSeq";
inline constexpr const char* kRebirth = "Node Control/Rebirth";
inline constexpr const char* kStatusWord = "Machine/Status Word";

// Where a metric's value comes from.
enum class Source {
  kRebirth,
  kLinePort,
  kLineBaud,
  kLineExchanges,
  kLineNoAnswer,
  kLineBadReplies,
  kLineWrites,
  kLineCommandsRefused,
  kLineProblem,
  kStatusWord,
  kTag,
};

struct MetricSpec {
  std::string name;
  std::uint64_t alias = 0;
  DataType type = DataType::kDouble;
  Source source = Source::kTag;
  int machine = 0;       // for a device's metrics
  std::size_t tag = 0;   // for kTag: index into Job::tags
};

// A tag's data type: as read where unscaled, Double where scaled, Boolean for a bit.
DataType TypeOfTag(const Tag& tag);
// A tag's value as its metric shows it: none when the last read failed (the
// value before it is not what the machine says now) or there was none.
std::optional<double> ShownValue(const TagState& tag);
// A tag's number in the metric's type; null when it shows none.
Value TagValue(DataType type, const TagState& tag);
// A metric's value as a number, read as `type`; none for null, text, or a
// type no tag takes.
std::optional<double> NumberOf(DataType type, const Value& value);

class MetricCatalogue {
 public:
  explicit MetricCatalogue(const Job& job);

  const std::vector<MetricSpec>& node() const { return node_; }
  // The machine's metrics: its status word first, then its tags in job order.
  const std::vector<MetricSpec>& device(int machine) const { return devices_.at(machine); }
  const std::map<int, std::vector<MetricSpec>>& devices() const { return devices_; }
  // A metric of the node or the machine's device by name or alias, as a command names it.
  const MetricSpec* FindNode(const Metric& metric) const;
  const MetricSpec* FindDevice(int machine, const Metric& metric) const;
  // The device of a tag's metric.
  const MetricSpec& OfTag(std::size_t tag) const;

  // The metric as a birth shows it: name, alias, type, value, time stamp, properties.
  Metric Birth(const MetricSpec& spec, const LineState& state, const LineFacts& facts,
               SystemClock::time_point now) const;
  // The metric as data shows it: alias, type, value, time stamp. The type
  // is there for hosts whose decoders read no value without it. The time
  // stamp is that of the read a value came from; `now` for the rest (the
  // line's figures, a failed read's null), taken now.
  Metric Data(const MetricSpec& spec, const LineState& state, const LineFacts& facts,
              SystemClock::time_point now) const;

 private:
  Value ValueOf(const MetricSpec& spec, const LineState& state, const LineFacts& facts) const;
  std::uint64_t TimeOf(const MetricSpec& spec, const LineState& state, SystemClock::time_point now) const;
  std::vector<Property> PropertiesOf(const MetricSpec& spec) const;

  const Job& job_;
  std::vector<MetricSpec> node_;
  std::map<int, std::vector<MetricSpec>> devices_;
  std::vector<std::pair<int, std::size_t>> tagPlaces_;  // as Job::tags: machine, index in its device
};

// Milliseconds since the epoch, as payloads carry time.
std::uint64_t MillisecondsOf(SystemClock::time_point time);

}  // namespace gateway::sparkplug
