/*
 * Keeps waiting metrics in memory in arrival order, drops the oldest past the bound, and hands
 * back one machine's metrics oldest first.
 */
#include "gateway/sparkplug/waiting_metrics.h"

#include <algorithm>

namespace gateway::sparkplug {

void MemoryWaitingMetrics::Keep(int machine, const Metric& metric) {
  kept_.emplace_back(machine, metric);
  // With most_ at 0, each metric kept is dropped at once and counted.
  while (kept_.size() > most_) {
    kept_.pop_front();
    ++dropped_;
  }
}

std::vector<Metric> MemoryWaitingMetrics::TakeOf(int machine) {
  // stable_partition moves this machine's entries to the front and keeps the order of both groups.
  const auto mine =
      std::stable_partition(kept_.begin(), kept_.end(), [machine](const auto& kept) { return kept.first == machine; });
  std::vector<Metric> taken;
  for (auto kept = kept_.begin(); kept != mine; ++kept) taken.push_back(std::move(kept->second));
  kept_.erase(kept_.begin(), mine);
  return taken;
}

}  // namespace gateway::sparkplug
