// What one cycle of each poll group costs the line: the host library's read
// plan of the group's tags, each exchange a request and its reply on the wire.
#pragma once

#include <string>
#include <vector>

#include "gateway/job.h"
#include "hostlib/read_plan.h"

namespace gateway {

using hostside::BlockRef;
using hostside::BlocksOf;

struct GroupPlan {
  std::vector<BlockRef> blocks;  // the group's read plan
  double wireMs = 0;             // the blocks' exchanges on the wire
  int intervalMs = 0;
  bool Fits() const { return wireMs <= intervalMs; }
};

struct PollPlan {
  std::vector<GroupPlan> groups;  // as Job::groups
  // The share of the line's time the groups take together (1.0: all of it).
  double busLoad = 0;
};

PollPlan PlanPolls(const Job& job);
// The exchange's wire time at the line's rate: request and reply.
double ExchangeWireMs(const Job& job);

// The plan as people read it, for `torva gateway --check`.
std::string DescribePlan(const Job& job, const PollPlan& plan);

}  // namespace gateway
