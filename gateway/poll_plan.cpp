/*
 * Prices one cycle of each poll group on the line: the job's tags are sorted into a read plan per
 * group, each planned block costs one request-and-reply exchange, and each group's wire time over
 * its interval adds to the bus load. DescribePlan turns that plan into readable lines with a fit
 * verdict per group and for the whole line.
 */
#include "gateway/poll_plan.h"

#include <fmt/format.h>

#include <algorithm>

#include "hostlib/line_timing.h"

namespace gateway {

// Two frames per exchange: if a frame takes 5.0 ms at the line's rate, an exchange takes 10.0 ms.
double ExchangeWireMs(const Job& job) { return 2 * hostside::FrameWireMs(job.line.settings.baudRate); }

PollPlan PlanPolls(const Job& job) {
  std::vector<hostside::ReadPlan> reads(job.groups.size());
  // `tag.group` indexes job.groups; a group without tags keeps an empty plan and costs nothing.
  for (const Tag& tag : job.tags) reads[tag.group].Add(tag);
  PollPlan plan;
  plan.groups.resize(job.groups.size());
  const double exchangeMs = ExchangeWireMs(job);
  for (std::size_t i = 0; i < plan.groups.size(); ++i) {
    GroupPlan& group = plan.groups[i];
    group.blocks = reads[i].blocks();
    group.intervalMs = job.groups[i].intervalMs;
    group.wireMs = exchangeMs * static_cast<double>(group.blocks.size());
    // Example: 3 blocks of 10 ms every 100 ms add 0.3, and two such groups make the bus load 0.6.
    plan.busLoad += group.wireMs / group.intervalMs;
  }
  return plan;
}

std::string DescribePlan(const Job& job, const PollPlan& plan) {
  std::string text = fmt::format("line {} on {} at {} baud: an exchange takes {:.1f} ms on the wire\n",
                                 job.line.name, job.line.port.empty() ? "the built-in simulated line" : job.line.port,
                                 job.line.settings.baudRate, ExchangeWireMs(job));
  for (std::size_t i = 0; i < plan.groups.size(); ++i) {
    const GroupPlan& group = plan.groups[i];
    // Counted from job.tags, since the plan keeps blocks rather than tags.
    const auto tags = std::count_if(job.tags.begin(), job.tags.end(), [i](const Tag& tag) { return tag.group == i; });
    text += fmt::format("group {}: {} tags in {} exchanges, {:.1f} ms of wire time every {} ms: {}\n",
                        job.groups[i].name, tags, group.blocks.size(), group.wireMs, group.intervalMs,
                        group.Fits() ? "fits" : "does NOT fit: lengthen the interval or split the group");
  }
  // A load of 0.6 prints as "bus load 60 %"; above 1.0 the warning follows.
  text += fmt::format("bus load {:.0f} %{}\n", plan.busLoad * 100,
                      plan.busLoad > 1 ? ": more than the line can carry, the groups will run late" : "");
  return text;
}

}  // namespace gateway
