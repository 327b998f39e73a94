// The Sparkplug metrics that wait for the edge node's next session, in the
// store: they outlive a restart, a killed process and a power cut, like the
// data that waits for the broker.
#pragma once

#include <utility>
#include <vector>

#include "gateway/sparkplug/waiting_metrics.h"
#include "gateway/store/store.h"

namespace gateway {

class StoredWaitingMetrics final : public sparkplug::WaitingMetrics {
 public:
  StoredWaitingMetrics(Store& store, std::size_t most);
  void Keep(int machine, const sparkplug::Metric& metric) override;
  std::vector<sparkplug::Metric> TakeOf(int machine) override;
  std::size_t size() const override { return count_; }
  std::uint64_t dropped() const override { return dropped_; }
  // The store committed what was kept so far.
  void Committed() { uncommitted_.clear(); }
  // What was kept since the last commit and not taken since, oldest first,
  // taken: a store that failed before that commit leaves it to the memory.
  std::vector<std::pair<int, sparkplug::Metric>> TakeUncommitted() { return std::exchange(uncommitted_, {}); }

 private:
  Store& store_;
  std::size_t most_;
  std::size_t count_;
  std::uint64_t dropped_ = 0;
  std::vector<std::pair<int, sparkplug::Metric>> uncommitted_;
};

}  // namespace gateway
