/*
 * Carries out the poll plan on a PolledLine and keeps LineState current. The constructor splits
 * each group's blocks into runs, one per machine, each holding that machine's tags. PollGroup
 * reads a run, decodes its tags and reports the machine at once. Every block read passes through
 * Note, which adds the line's counts and wire time and then, through Account, updates the
 * machine's standing. ProbeDue re-enables machines whose retry is due, and Write sends a tag's
 * encoded words with read-back and accounts its calls much as reads are accounted.
 */
#include "gateway/core/poller.h"

#include <algorithm>

#include "hostlib/tag_value.h"

namespace gateway {
namespace {

using hostside::Outcome;

double MsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// A write that never went on the line.
hostside::CheckedWrite NotSent(Outcome outcome) {
  hostside::CheckedWrite write;
  write.result.outcome = outcome;
  return write;
}

}  // namespace

Poller::Poller(const Job& job, PolledLine& line, LineState& state)
    : job_(job),
      line_(line),
      state_(state),
      plan_(PlanPolls(job)),
      machinesOfGroup_(Arrange(job, plan_)),
      reads_(plan_.groups.size()),
      exchangeWireMs_(ExchangeWireMs(job)),
      probeInterval_(std::chrono::milliseconds(job.line.probeIntervalMs)) {
  for (std::size_t group = 0; group < plan_.groups.size(); ++group) {
    // This creates an entry for every block of the group up front, so that PollGroup's reads.at
    // always finds the block it stores into.
    for (const BlockRef& block : plan_.groups[group].blocks) reads_[group][block];
  }
}

// The plan reads a machine's blocks one after the other.
std::vector<std::vector<Poller::MachineBlocks>> Poller::Arrange(const Job& job, const PollPlan& plan) {
  std::vector<std::vector<MachineBlocks>> arranged(plan.groups.size());
  for (std::size_t group = 0; group < plan.groups.size(); ++group) {
    const std::vector<BlockRef>& blocks = plan.groups[group].blocks;
    for (std::size_t block = 0; block < blocks.size(); ++block) {
      // A new run starts whenever a block's machine differs from the previous block's. For
      // example, blocks for machines 2, 2 and 5 give the runs {2, lastBlock 1} and {5, lastBlock
      // 2}.
      if (arranged[group].empty() || arranged[group].back().machine != blocks[block].machine) {
        arranged[group].push_back(MachineBlocks{blocks[block].machine, block, {}});
      }
      arranged[group].back().lastBlock = block;
    }
  }
  // Each tag joins the run of its own machine in its own group. A tag whose machine has no block
  // in that group lands in no run and is never decoded.
  for (std::size_t tag = 0; tag < job.tags.size(); ++tag) {
    for (MachineBlocks& machine : arranged[job.tags[tag].group]) {
      if (machine.machine == job.tags[tag].address.machine) machine.tags.push_back(tag);
    }
  }
  return arranged;
}

// A machine's values are decoded as soon as its last block of the group is
// in, not at the end of the cycle, so that they can go out at once.
void Poller::PollGroup(std::size_t group, SteadyClock::time_point now, PollEvents& events) {
  // Elapsed time is measured from here rather than from `now`, so lastCycleMs also includes the
  // writes served in BeforeExchange.
  const auto start = SteadyClock::now();
  const std::vector<BlockRef>& blocks = plan_.groups[group].blocks;
  hostside::BlockReads& reads = reads_[group];
  // `block` carries over from one machine to the next, because the runs cover the group's blocks
  // in order and each run ends at its lastBlock.
  std::size_t block = 0;
  for (const MachineBlocks& machine : machinesOfGroup_[group]) {
    for (; block <= machine.lastBlock; ++block) {
      // This is called before every block read, so queued writes can go out between any two
      // exchanges, ahead of the group's remaining polls.
      events.BeforeExchange();
      reads.at(blocks[block]) = ReadBlock(blocks[block], now, events);
    }
    Decode(machine, reads, events);
    events.MachineRead(machine.machine, group, now);
  }
  state_.metrics.lastCycleMs[group] = MsSince(start);
}

void Poller::Decode(const MachineBlocks& machine, const hostside::BlockReads& reads, PollEvents& events) {
  for (const std::size_t tag : machine.tags) {
    TagState& state = state_.tags[tag];
    const std::optional<hostside::TagReading> reading = hostside::ReadingOf(job_.tags[tag], reads);
    // A tag takes a value only when its reading has one. Otherwise the old value and readAt stay
    // and only the error is set, to kRefused when ReadingOf gives no reading at all.
    if (reading && reading->value) {
      state.error.reset();
      state.value = reading->value;
      state.readAt = reading->readAt;
    } else {
      state.error = reading ? reading->outcome : Outcome::kRefused;
    }
    events.TagRead(tag);
  }
}

hostside::BlockRead Poller::ReadBlock(const BlockRef& block, SteadyClock::time_point now, PollEvents& events) {
  // A down line never reaches the driver: the block is reported as disabled without any exchange.
  if (!line_.up()) return Unreachable(block.machine, now, events);
  const hostside::BlockRead read = line_.ReadBlock(block.machine, block.firstRegister);
  Note(block.machine, read, now, events);
  return read;
}

// A line that is down reaches no machine: each stands disabled until the
// line is back and a probe finds it answering.
hostside::BlockRead Poller::Unreachable(int number, SteadyClock::time_point now, PollEvents& events) {
  MachineState& machine = state_.Machine(number);
  // MachineChanged fires only when Disable returns true, so an already disabled machine raises no
  // event for each of its blocks.
  if (machine.health.Disable(now, probeInterval_)) events.MachineChanged(machine);
  hostside::BlockRead read;
  read.outcome = Outcome::kDisabled;
  return read;
}

void Poller::Note(int number, const hostside::BlockRead& read, SteadyClock::time_point now, PollEvents& events) {
  MachineState& machine = state_.Machine(number);
  // Latency and reply times come only from reads in which AnsweredIn finds an answer.
  if (const std::optional<hostside::ReplyTime> answered = hostside::AnsweredIn(read)) {
    machine.latencyMs = answered->callMs;
    machine.latencyMaxMs = std::max(machine.latencyMaxMs, answered->callMs);
    NoteReply(machine, *answered);
  }
  // Wire time is a fixed figure per exchange, added for each read that went on the line, and is
  // not the measured call time.
  if (read.exchanged) {
    ++state_.metrics.exchanges;
    state_.metrics.wireMs += exchangeWireMs_;
  }
  if (read.outcome == Outcome::kRefused) ++state_.metrics.refused;
  // Disabled and refused reads change neither the machine's exchange counts nor its standing, and
  // they raise no MachineChanged.
  if (read.outcome == Outcome::kDisabled || read.outcome == Outcome::kRefused) return;
  Account(machine, read.outcome, now);
  events.MachineChanged(machine);
}

void Poller::NoteReply(MachineState& machine, const hostside::ReplyTime& time) {
  if (hostside::AdviceFor(time)) ++machine.nearTimeout;
  machine.replyTimes.AddCall(time);
}

void Poller::Account(MachineState& machine, Outcome outcome, SteadyClock::time_point now) {
  ++machine.exchanges;
  if (outcome == Outcome::kDone) {
    // On success the machine counts as answered, lastGood takes the wall clock, and the status
    // word is refreshed from the driver's table.
    machine.health.Answered();
    machine.lastGood = SystemClock::now();
    machine.statusWord = line_.StatusWord(machine.machine);
  } else if (outcome == Outcome::kNoAnswer) {
    ++machine.noAnswer;
    ++state_.metrics.noAnswer;
    // The driver disables a machine that a block read found silent.
    if (!machine.health.disabled() && line_.CommFlag(machine.machine).value_or(0) != 0) {
      machine.health.Disable(now, probeInterval_);
    }
  } else {
    // Any outcome other than done or no answer counts as a bad reply, both for the machine and for
    // the line.
    ++machine.badReply;
    ++state_.metrics.badReply;
  }
}

// The machine stays disabled until the probe's reply says otherwise, so
// that its status does not pass through "never-seen" or "answering" before.
void Poller::ProbeDue(SteadyClock::time_point now) {
  for (MachineState& machine : state_.machines) {
    if (!machine.health.RetryDue(now)) continue;
    // Enable comes before Retried, so that the machine's next block read goes on the line as the
    // probe.
    line_.Enable(machine.machine);
    machine.health.Retried(now, probeInterval_);
  }
}

// The write and its read-back are the host library's, in one call here.
Acknowledgement Poller::Write(const WriteCommand& command, SteadyClock::time_point now, PollEvents& events) {
  const auto start = SteadyClock::now();
  // Commands reach this point only after Complete has checked that the tag is writable and that
  // EncodeTag gives words for the value.
  const Tag& tag = *command.tag;
  const hostside::Encoding encoding = hostside::EncodeTag(tag, command.value);
  // A down line sends nothing; the write answers kDisabled with no calls recorded, so no write or
  // wire time is counted.
  const hostside::CheckedWrite write = line_.up() ? line_.WriteWithReadBack(tag.address.machine, tag.address.registerNumber,
                                                                             encoding.words, command.verify)
                                                  : NotSent(Outcome::kDisabled);
  MachineState& machine = state_.Machine(tag.address.machine);
  for (const hostside::WriteResult& call : write.writes) {
    // Every call the write made counts as one write on the line.
    ++state_.metrics.writes;
    if (const std::optional<hostside::ReplyTime> answered = hostside::AnsweredIn(call)) NoteReply(machine, *answered);
    state_.metrics.wireMs += 2 * exchangeWireMs_;  // the register list and the values, each with its reply
  }
  // Read-back block reads go through Note like polls, so they count as exchanges and can change
  // the machine's standing.
  for (const hostside::BlockRead& read : write.readBack.reads) Note(tag.address.machine, read, now, events);
  Acknowledgement ack;
  ack.id = command.id;
  ack.tag = command.tag;
  ack.value = command.value;
  ack.ok = write.done();
  ack.code = hostside::OutcomeName(write.result.outcome);
  // mayHaveReached is reported only for a failed write.
  ack.mayHaveReached = !ack.ok && write.result.mayHaveReached;
  // readBack stays empty when nothing was read back. It holds an empty inner value when a
  // read-back was made but gave no words, so "not checked" differs from "check failed".
  if (write.checked) {
    const std::optional<std::vector<std::uint16_t>>& words = write.readBack.words;
    ack.readBack = words ? std::optional<double>(hostside::DecodeTag(tag, *words)) : std::nullopt;
  }
  // The latency covers the whole call, including the read-back.
  ack.latencyMs = MsSince(start);
  return ack;
}

}  // namespace gateway
