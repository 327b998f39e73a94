// Metrics that moved while no session of the edge node stood, kept per
// machine until its next birth, when they go out historical. Bounded: beyond
// the bound the oldest go, and are counted. In memory, or in the store
// (gateway/store/stored_metrics.h), where they outlive the gateway.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "gateway/sparkplug/payload.h"

namespace gateway::sparkplug {

class WaitingMetrics {
 public:
  virtual ~WaitingMetrics() = default;
  virtual void Keep(int machine, const Metric& metric) = 0;
  // The machine's metrics, oldest first; they wait no more.
  virtual std::vector<Metric> TakeOf(int machine) = 0;
  virtual std::size_t size() const = 0;
  virtual std::uint64_t dropped() const = 0;
};

class MemoryWaitingMetrics final : public WaitingMetrics {
 public:
  explicit MemoryWaitingMetrics(std::size_t most) : most_(most) {}
  void Keep(int machine, const Metric& metric) override;
  std::vector<Metric> TakeOf(int machine) override;
  std::size_t size() const override { return kept_.size(); }
  std::uint64_t dropped() const override { return dropped_; }

 private:
  std::size_t most_;
  std::deque<std::pair<int, Metric>> kept_;  // oldest first
  std::uint64_t dropped_ = 0;
};

}  // namespace gateway::sparkplug
