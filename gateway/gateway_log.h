// What a running gateway says on its log for people, each thing once as it
// changes: where the store is or why it cannot be used, whether the broker
// is reached, a Sparkplug command refused or failed, and whether the line
// can be reached.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "gateway/job.h"

namespace gateway {

class Gateway;

class GatewayLog {
 public:
  GatewayLog(const Job& job, std::ostream& out) : job_(job), out_(out) {}

  // Says where the store is, or that it cannot be used and what that costs.
  void ShowStore(const std::string& problem);
  // Says what changed since the last report; `lineBack` is said when the
  // line is reached again ("port X open again").
  void Report(const Gateway& gateway, const std::string& lineProblem, const std::string& lineBack);

 private:
  void ShowBrokerProblem(const std::string& problem);
  void ShowSparkplugTroubles(const Gateway& gateway);
  void ShowLineProblem(const std::string& problem, const std::string& lineBack);

  const Job& job_;
  std::ostream& out_;
  std::string brokerProblemShown_;
  std::string lineProblemShown_;
  std::string storeProblemShown_;
  std::uint64_t troublesShown_ = 0;
};

}  // namespace gateway
