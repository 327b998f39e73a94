// What a gateway shows of its line to people watching it: its machines,
// tags and metrics, typed as the poller keeps them, and the recent wire
// trace. Readers (the web view's threads) never touch the driver nor wait for
// the line; the gateway never waits for a reader: every call here holds one
// lock for a copy and returns. Each change becomes an event, rendered once.
// Writes asked for by a reader go into the gateway's write queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "gateway/core/line_state.h"
#include "gateway/core/write_queue.h"
#include "gateway/job.h"
#include "gateway/render/documents.h"

namespace gateway {

// One change as a Server-Sent Event: its kind ("machine", "tag", "metrics",
// "trace") and its JSON document.
struct ViewEvent {
  std::uint64_t sequence = 0;
  std::string kind;
  std::string data;
};

// The view's typed state at one moment, for the Prometheus writer.
struct ViewSnapshot {
  const Job* job = nullptr;  // null before a gateway shows its line here
  std::string lineName;
  std::vector<MachineState> machines;
  std::vector<TagState> tags;  // as Job::tags
  LineMetrics metrics;
  double busLoad = 0;
  BrokerFigures broker;
};

class LineView {
 public:
  static constexpr std::size_t kEventsKept = 2000;
  static constexpr std::size_t kTraceKept = 400;
  static constexpr std::size_t kHistoryKept = 300;  // values a tag keeps for its plot

  // The gateway's line: its job, its facts, its state as it stands, and the queue its writes go to.
  void Attach(const Job& job, LineFacts facts, const LineState& state, WriteQueue& writes);
  void SetMachine(const MachineState& machine);
  // A tag's reading; its value joins the tag's history when it has one.
  void SetTag(std::size_t tag, const TagState& state);
  void SetMetrics(const LineMetrics& metrics, double busLoad, const BrokerFigures& broker);
  void AddTrace(nlohmann::json burst);

  nlohmann::json Line() const;
  nlohmann::json Machines() const;
  nlohmann::json Tags() const;
  nlohmann::json Metrics() const;
  nlohmann::json Trace() const;
  // Whether the job has a tag of that name.
  bool Knows(const std::string& tag) const;
  // A tag's recent values [[time, value], ...]; null when no such tag.
  std::optional<nlohmann::json> History(const std::string& name) const;
  ViewSnapshot Snapshot() const;

  // Events after `sequence`, waiting up to `wait` for one. `missed` is set
  // when the oldest kept event is already newer than `sequence` + 1.
  std::vector<ViewEvent> EventsAfter(std::uint64_t sequence, std::chrono::milliseconds wait, bool* missed) const;
  std::uint64_t LastSequence() const;

  // A command for the gateway to carry out, `fallbackId` its id where it
  // names none; nullopt when too many wait already or no gateway is attached.
  std::optional<std::future<Acknowledgement>> SubmitWrite(std::string payload, std::string fallbackId);

  // Wakes every reader waiting for events, for good, and refuses further writes.
  void Close();
  bool Closed() const;

 private:
  void Emit(const char* kind, const nlohmann::json& data);
  nlohmann::json MachinesLocked() const;
  nlohmann::json TagsLocked() const;
  nlohmann::json MetricsLocked() const;
  nlohmann::json ShownMachine(const MachineState& machine) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool closed_ = false;
  const Job* job_ = nullptr;
  LineFacts facts_;
  WriteQueue* writes_ = nullptr;
  std::vector<MachineState> machines_;
  std::vector<TagState> tags_;
  std::vector<std::deque<std::pair<SystemClock::time_point, double>>> history_;  // as Job::tags
  LineMetrics metrics_;
  double busLoad_ = 0;
  BrokerFigures broker_;
  SystemClock::time_point metricsAt_{};
  std::deque<nlohmann::json> trace_;
  std::deque<ViewEvent> events_;
  std::uint64_t sequence_ = 0;
};

}  // namespace gateway
