// What a gateway shows of its line to people watching it: machines, tags,
// metrics and the recent wire trace, as JSON documents the gateway hands over
// after each change. Readers (the web view's threads) never touch the driver
// nor wait for the line; the gateway never waits for a reader: every call
// here holds one lock for a copy and returns. Writes asked for by a reader
// wait here until the gateway takes them between two exchanges.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace gateway {

// One change as a Server-Sent Event: its kind ("machine", "tag", "metrics",
// "trace") and its JSON document.
struct ViewEvent {
  std::uint64_t sequence = 0;
  std::string kind;
  std::string data;
};

struct ViewWrite {
  std::string payload;  // a command as the broker's cmd topic takes it
  std::promise<nlohmann::json> acknowledgement;
};

class LineView {
 public:
  static constexpr std::size_t kEventsKept = 2000;
  static constexpr std::size_t kTraceKept = 400;
  static constexpr std::size_t kHistoryKept = 300;  // values a tag keeps for its plot
  static constexpr std::size_t kWritesWaiting = 16;

  // The line's own description: name, port, baud, version, tags' static facts.
  void SetLine(nlohmann::json line);
  void SetMachine(int machine, nlohmann::json status);
  // A tag's reading; its value joins the tag's history when it has one.
  void SetTag(const std::string& name, nlohmann::json reading);
  void SetMetrics(nlohmann::json metrics);
  void AddTrace(nlohmann::json burst);

  nlohmann::json Line() const;
  nlohmann::json Machines() const;
  nlohmann::json Tags() const;
  nlohmann::json Metrics() const;
  nlohmann::json Trace() const;
  // A tag's recent values [[time, value], ...]; null when no such tag.
  std::optional<nlohmann::json> History(const std::string& name) const;

  // Events after `sequence`, waiting up to `wait` for one. `missed` is set
  // when the oldest kept event is already newer than `sequence` + 1.
  std::vector<ViewEvent> EventsAfter(std::uint64_t sequence, std::chrono::milliseconds wait, bool* missed) const;
  std::uint64_t LastSequence() const;

  // A write for the gateway to carry out; nullopt when too many wait already.
  std::optional<std::future<nlohmann::json>> SubmitWrite(std::string payload);
  std::vector<ViewWrite> TakeWrites();

  // Wakes every reader waiting for events, for good.
  void Close();
  bool Closed() const;

 private:
  void Emit(const std::string& kind, const nlohmann::json& data);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool closed_ = false;
  nlohmann::json line_ = nlohmann::json::object();
  std::map<int, nlohmann::json> machines_;
  std::map<std::string, nlohmann::json> tags_;
  std::vector<std::string> tagOrder_;  // as they first came: the job's order
  std::map<std::string, std::deque<nlohmann::json>> history_;
  nlohmann::json metrics_ = nlohmann::json::object();
  std::deque<nlohmann::json> trace_;
  std::deque<ViewEvent> events_;
  std::uint64_t sequence_ = 0;
  std::deque<ViewWrite> writes_;
};

}  // namespace gateway
