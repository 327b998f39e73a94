// Polls the line group by group and carries out writes, keeping the line's
// state: each machine's standing and figures, each tag's value or error, the
// line's counts. A machine that stops answering is disabled by the driver
// and stays disabled here until a probe, one probe interval later, finds it
// answering: its blocks cost nothing meanwhile.
#pragma once

#include <cstddef>
#include <vector>

#include "gateway/core/write_command.h"
#include "gateway/core/polled_line.h"
#include "gateway/core/line_state.h"
#include "gateway/job.h"
#include "gateway/poll_plan.h"
#include "hostlib/read_plan.h"

namespace gateway {

// What the poller tells as it goes, on its own thread.
class PollEvents {
 public:
  // Between any two exchanges: the moment for writes, which go ahead of polls.
  virtual void BeforeExchange() = 0;
  // A machine's state was accounted for an exchange.
  virtual void MachineChanged(const MachineState& machine) = 0;
  // A tag's value or error was read.
  virtual void TagRead(std::size_t tag) = 0;
  // Every block of `machine` in `group` is read and its tags decoded.
  virtual void MachineRead(int machine, std::size_t group, SteadyClock::time_point now) = 0;

 protected:
  ~PollEvents() = default;
};

class Poller {
 public:
  Poller(const Job& job, PolledLine& line, LineState& state);

  void PollGroup(std::size_t group, SteadyClock::time_point now, PollEvents& events);
  // Serves again each disabled machine whose probe is due: its next block read is the probe.
  void ProbeDue(SteadyClock::time_point now);
  // Writes the command's value and reads it back where asked for, or where
  // a failed write may have reached the machine.
  Acknowledgement Write(const WriteCommand& command, SteadyClock::time_point now, PollEvents& events);

 private:
  // A machine's stretch of its group's blocks, and its tags there.
  struct MachineBlocks {
    int machine = 0;
    std::size_t lastBlock = 0;
    std::vector<std::size_t> tags;
  };

  static std::vector<std::vector<MachineBlocks>> Arrange(const Job& job, const PollPlan& plan);
  hostside::BlockRead ReadBlock(const BlockRef& block, SteadyClock::time_point now, PollEvents& events);
  hostside::BlockRead Unreachable(int machine, SteadyClock::time_point now, PollEvents& events);
  // A block read's figures and its machine's standing.
  void Note(int machine, const hostside::BlockRead& read, SteadyClock::time_point now, PollEvents& events);
  void Account(MachineState& machine, hostside::Outcome outcome, SteadyClock::time_point now);
  void NoteReply(MachineState& machine, const hostside::ReplyTime& time);
  void Decode(const MachineBlocks& machine, const hostside::BlockReads& reads, PollEvents& events);

  const Job& job_;
  PolledLine& line_;
  LineState& state_;
  PollPlan plan_;
  std::vector<std::vector<MachineBlocks>> machinesOfGroup_;  // as Job::groups
  std::vector<hostside::BlockReads> reads_;                  // a group's last reads, each block's kept from the start
  double exchangeWireMs_;
  SteadyClock::duration probeInterval_;  // a disabled machine's retries
};

}  // namespace gateway
