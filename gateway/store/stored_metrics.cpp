#include "gateway/store/stored_metrics.h"

namespace gateway {

// Each metric is kept as a payload of its own, as the broker would carry it.
StoredWaitingMetrics::StoredWaitingMetrics(Store& store, std::size_t most)
    : store_(store), most_(most), count_(store.WaitingMetricCount()) {}

void StoredWaitingMetrics::Keep(int machine, const sparkplug::Metric& metric) {
  sparkplug::Payload payload;
  payload.metrics.push_back(metric);
  const std::vector<std::uint8_t> bytes = sparkplug::Encode(payload);
  store_.AddWaitingMetric(machine, std::string(bytes.begin(), bytes.end()));
  uncommitted_.emplace_back(machine, metric);
  ++count_;
  while (count_ > most_) {
    store_.RemoveOldestWaitingMetric();
    --count_;
    ++dropped_;
    // The oldest is one kept since the last commit only when all are.
    if (uncommitted_.size() > count_) uncommitted_.erase(uncommitted_.begin());
  }
}

std::vector<sparkplug::Metric> StoredWaitingMetrics::TakeOf(int machine) {
  std::erase_if(uncommitted_, [machine](const auto& kept) { return kept.first == machine; });
  std::vector<sparkplug::Metric> taken;
  for (const std::string& bytes : store_.TakeWaitingMetrics(machine)) {
    --count_;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (std::optional<sparkplug::Payload> payload = sparkplug::Decode({data, bytes.size()}); payload && payload->metrics.size() == 1) {
      taken.push_back(std::move(payload->metrics.front()));
    }
  }
  return taken;
}

}  // namespace gateway
