#include "gateway/line_view.h"

#include <utility>

namespace gateway {

using nlohmann::json;

namespace {

template <typename Item>
void KeepLast(std::deque<Item>& items, std::size_t count) {
  while (items.size() > count) items.pop_front();
}

}  // namespace

void LineView::SetLine(json line) {
  std::lock_guard lock(mutex_);
  line_ = std::move(line);
}

void LineView::SetMachine(int machine, json status) {
  std::lock_guard lock(mutex_);
  json& kept = machines_[machine];
  if (kept == status) return;
  kept = std::move(status);
  Emit("machine", kept);
}

void LineView::SetTag(const std::string& name, json reading) {
  std::lock_guard lock(mutex_);
  auto [kept, added] = tags_.try_emplace(name);
  if (added) tagOrder_.push_back(name);
  if (!added && kept->second == reading) return;
  if (reading.contains("value") && !reading["value"].is_null() && reading.contains("ts")) {
    std::deque<json>& history = history_[name];
    history.push_back(json::array({reading["ts"], reading["value"]}));
    KeepLast(history, kHistoryKept);
  }
  kept->second = std::move(reading);
  Emit("tag", kept->second);
}

void LineView::SetMetrics(json metrics) {
  std::lock_guard lock(mutex_);
  metrics_ = std::move(metrics);
  Emit("metrics", metrics_);
}

void LineView::AddTrace(json burst) {
  std::lock_guard lock(mutex_);
  trace_.push_back(std::move(burst));
  KeepLast(trace_, kTraceKept);
  Emit("trace", trace_.back());
}

json LineView::Line() const {
  std::lock_guard lock(mutex_);
  return line_;
}

json LineView::Machines() const {
  std::lock_guard lock(mutex_);
  json machines = json::array();
  for (const auto& [machine, status] : machines_) machines.push_back(status);
  return machines;
}

json LineView::Tags() const {
  std::lock_guard lock(mutex_);
  json tags = json::array();
  for (const std::string& name : tagOrder_) tags.push_back(tags_.at(name));
  return tags;
}

json LineView::Metrics() const {
  std::lock_guard lock(mutex_);
  return metrics_;
}

json LineView::Trace() const {
  std::lock_guard lock(mutex_);
  return json(trace_);
}

std::optional<json> LineView::History(const std::string& name) const {
  std::lock_guard lock(mutex_);
  if (!tags_.contains(name)) return std::nullopt;
  const auto found = history_.find(name);
  return found == history_.end() ? json::array() : json(found->second);
}

std::vector<ViewEvent> LineView::EventsAfter(std::uint64_t sequence, std::chrono::milliseconds wait,
                                             bool* missed) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, wait, [&] { return closed_ || sequence_ > sequence; });
  *missed = !events_.empty() && events_.front().sequence > sequence + 1;
  std::vector<ViewEvent> events;
  for (const ViewEvent& event : events_) {
    if (event.sequence > sequence) events.push_back(event);
  }
  return events;
}

std::uint64_t LineView::LastSequence() const {
  std::lock_guard lock(mutex_);
  return sequence_;
}

std::optional<std::future<json>> LineView::SubmitWrite(std::string payload) {
  std::lock_guard lock(mutex_);
  if (closed_ || writes_.size() >= kWritesWaiting) return std::nullopt;
  writes_.push_back(ViewWrite{std::move(payload), {}});
  return writes_.back().acknowledgement.get_future();
}

std::vector<ViewWrite> LineView::TakeWrites() {
  std::lock_guard lock(mutex_);
  std::vector<ViewWrite> taken(std::make_move_iterator(writes_.begin()), std::make_move_iterator(writes_.end()));
  writes_.clear();
  return taken;
}

void LineView::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  // Whoever still waits for a write hears that it will not be carried out.
  for (ViewWrite& write : writes_) {
    write.acknowledgement.set_value(json{{"ok", false}, {"code", "stopped"}, {"error", "the gateway is stopping"}});
  }
  writes_.clear();
  changed_.notify_all();
}

bool LineView::Closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void LineView::Emit(const std::string& kind, const json& data) {
  events_.push_back(ViewEvent{++sequence_, kind, data.dump()});
  KeepLast(events_, kEventsKept);
  changed_.notify_all();
}

}  // namespace gateway
