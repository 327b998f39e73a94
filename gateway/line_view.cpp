/*
 * Keeps a locked copy of a line's machines, tags, metrics, trace and per-tag history, fed by the
 * gateway and read from other threads. Each change that alters something becomes a numbered event
 * with its JSON rendered once, and readers wait on changed_ for events after the last sequence
 * they saw. Before Attach, machine and tag changes are ignored and the line and metrics reads give
 * empty objects. Writes from readers are handed to the gateway's write queue outside the lock, and
 * Close ends waiting and writing for good.
 */
#include "gateway/line_view.h"

#include <algorithm>

#include "helpers/line_text.h"

namespace gateway {

using nlohmann::json;

namespace {

template <typename Item>
void KeepLast(std::deque<Item>& items, std::size_t count) {
  while (items.size() > count) items.pop_front();
}

}  // namespace

void LineView::Attach(const Job& job, LineFacts facts, const LineState& state, WriteQueue& writes) {
  std::lock_guard lock(mutex_);
  job_ = &job;
  facts_ = std::move(facts);
  writes_ = &writes;
  machines_ = state.machines;
  tags_ = state.tags;
  // History starts empty, one deque per job tag, so its indices match Job::tags.
  history_.assign(job.tags.size(), {});
  metrics_ = state.metrics;
  metricsAt_ = SystemClock::now();
}

void LineView::SetMachine(const MachineState& machine) {
  std::lock_guard lock(mutex_);
  const auto kept = std::find_if(machines_.begin(), machines_.end(),
                                 [&](const MachineState& shown) { return shown.machine == machine.machine; });
  // Matched by machine number; an unknown machine or an unchanged state emits no event.
  if (kept == machines_.end() || *kept == machine) return;
  *kept = machine;
  Emit("machine", ShownMachine(machine));
}

void LineView::SetTag(std::size_t tag, const TagState& state) {
  std::lock_guard lock(mutex_);
  // An unchanged reading emits no event; the index must lie within the job's tags.
  if (job_ == nullptr || tags_[tag] == state) return;
  tags_[tag] = state;
  if (state.value && state.readAt) {
    history_[tag].emplace_back(*state.readAt, *state.value);
    KeepLast(history_[tag], kHistoryKept);
  }
  Emit("tag", TagJson(*job_, tag, state));
}

void LineView::SetMetrics(const LineMetrics& metrics, double busLoad, const BrokerFigures& broker) {
  std::lock_guard lock(mutex_);
  metrics_ = metrics;
  busLoad_ = busLoad;
  broker_ = broker;
  metricsAt_ = SystemClock::now();
  // Metrics emit an event on every call, changed or not.
  Emit("metrics", MetricsLocked());
}

void LineView::AddTrace(json burst) {
  std::lock_guard lock(mutex_);
  trace_.push_back(std::move(burst));
  KeepLast(trace_, kTraceKept);
  Emit("trace", trace_.back());
}

json LineView::Line() const {
  std::lock_guard lock(mutex_);
  return job_ == nullptr ? json::object() : LineJson(facts_, *job_);
}

json LineView::Machines() const {
  std::lock_guard lock(mutex_);
  return MachinesLocked();
}

json LineView::Tags() const {
  std::lock_guard lock(mutex_);
  return TagsLocked();
}

json LineView::Metrics() const {
  std::lock_guard lock(mutex_);
  return MetricsLocked();
}

json LineView::Trace() const {
  std::lock_guard lock(mutex_);
  return json(trace_);
}

bool LineView::Knows(const std::string& tag) const {
  std::lock_guard lock(mutex_);
  return job_ != nullptr && job_->FindTag(tag) != nullptr;
}

std::optional<json> LineView::History(const std::string& name) const {
  std::lock_guard lock(mutex_);
  if (job_ == nullptr) return std::nullopt;
  const Tag* tag = job_->FindTag(name);
  if (tag == nullptr) return std::nullopt;
  json history = json::array();
  // The index is the found tag's offset from the start of job_->tags.
  for (const auto& [at, value] : history_[static_cast<std::size_t>(tag - job_->tags.data())]) {
    history.push_back(json::array({helpers::IsoUtc(at), NumberJson(value)}));
  }
  return history;
}

ViewSnapshot LineView::Snapshot() const {
  std::lock_guard lock(mutex_);
  return ViewSnapshot{job_, facts_.name, machines_, tags_, metrics_, busLoad_, broker_};
}

json LineView::MachinesLocked() const {
  json machines = json::array();
  for (const MachineState& machine : machines_) machines.push_back(ShownMachine(machine));
  return machines;
}

json LineView::TagsLocked() const {
  json tags = json::array();
  for (std::size_t tag = 0; tag < tags_.size(); ++tag) tags.push_back(TagJson(*job_, tag, tags_[tag]));
  return tags;
}

json LineView::MetricsLocked() const {
  if (job_ == nullptr) return json::object();
  return MetricsJson(*job_, metrics_, machines_, busLoad_, broker_, metricsAt_);
}

json LineView::ShownMachine(const MachineState& machine) const {
  return ShownMachineJson(machine);
}

std::vector<ViewEvent> LineView::EventsAfter(std::uint64_t sequence, std::chrono::milliseconds wait,
                                             bool* missed) const {
  std::unique_lock lock(mutex_);
  // Returns on a new event, on Close, or after `wait`; after a timeout the list may be empty.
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

std::optional<std::future<Acknowledgement>> LineView::SubmitWrite(std::string payload, std::string fallbackId) {
  WriteQueue* writes = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::nullopt;
    // The queue pointer is taken under the lock but used outside it, so queueing never holds the
    // view's lock.
    writes = writes_;
  }
  if (writes == nullptr) return std::nullopt;
  return writes->SubmitFromWeb(std::move(payload), std::move(fallbackId));
}

void LineView::Close() {
  WriteQueue* writes = nullptr;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    writes = writes_;
    changed_.notify_all();
  }
  if (writes != nullptr) writes->CloseWeb();
}

bool LineView::Closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void LineView::Emit(const char* kind, const json& data) {
  // Called with mutex_ held; sequences start at 1, so a reader asking after 0 gets every kept
  // event.
  events_.push_back(ViewEvent{++sequence_, kind, data.dump()});
  KeepLast(events_, kEventsKept);
  changed_.notify_all();
}

}  // namespace gateway
