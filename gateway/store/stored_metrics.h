// The Sparkplug metrics that wait for the edge node's next session, in the
// store: they outlive a restart, a killed process and a power cut, like the
// data that waits for the broker.
#pragma once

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

 private:
  Store& store_;
  std::size_t most_;
  std::size_t count_;
  std::uint64_t dropped_ = 0;
};

}  // namespace gateway
