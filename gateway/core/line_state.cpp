/*
 * Looks up machines by number, names the standings and qualities that faces show, and builds the
 * state a poller starts from. InitialState makes one MachineState for each distinct machine among
 * the job's tags, kept sorted by number so that Machine can search by halves. It also makes one
 * TagState per tag and one cycle figure per group.
 */
#include "gateway/core/line_state.h"

#include <algorithm>
#include <stdexcept>

namespace gateway {
namespace {

// This is a binary search over machines sorted by number. A number the job does not have throws
// std::out_of_range instead of adding a machine.
template <typename Machines>
auto& Find(Machines& machines, int machine) {
  const auto found = std::lower_bound(machines.begin(), machines.end(), machine,
                                      [](const MachineState& state, int number) { return state.machine < number; });
  if (found == machines.end() || found->machine != machine) throw std::out_of_range("no such machine in the job");
  return *found;
}

}  // namespace

const char* CommName(Comm comm) {
  switch (comm) {
    case Comm::kAnswering:
      return "answering";
    case Comm::kDisabled:
      return "disabled";
    case Comm::kNeverSeen:
      // kNeverSeen leaves the switch, so it and any value the switch does not name read as
      // "never-seen".
      break;
  }
  return "never-seen";
}

std::string QualityName(const TagState& tag) {
  // An error outranks a value: a tag that was read once and then failed shows the failure's name,
  // even though its last value is still kept.
  if (tag.error) return hostside::OutcomeName(*tag.error);
  return tag.value ? "good" : "never-read";
}

MachineState& LineState::Machine(int machine) { return Find(machines, machine); }

const MachineState& LineState::Machine(int machine) const { return Find(machines, machine); }

LineState InitialState(const Job& job, int timeoutMs) {
  LineState state;
  for (const Tag& tag : job.tags) {
    const int machine = tag.address.machine;
    const auto at = std::lower_bound(state.machines.begin(), state.machines.end(), machine,
                                     [](const MachineState& kept, int number) { return kept.machine < number; });
    // Each machine is inserted at its sorted place and repeats are skipped. For example, tags on
    // machines 3, 1 and 3 give machines [1, 3].
    if (at != state.machines.end() && at->machine == machine) continue;
    MachineState added;
    added.machine = machine;
    state.machines.insert(at, added);
  }
  state.tags.resize(job.tags.size());
  state.metrics.lastCycleMs.resize(job.groups.size());
  state.metrics.timeoutMs = timeoutMs;
  return state;
}

}  // namespace gateway
