#include "gateway/core/poller.h"

#include <algorithm>
#include <array>
#include <span>

#include "gateway/tag_value.h"

namespace gateway {
namespace {

using hostside::Outcome;

constexpr std::size_t kLongestTagBlocks = 2;

double MsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

std::size_t OffsetInBlock(const Tag& tag) {
  return static_cast<std::size_t>(tag.address.registerNumber - tag.address.BlockStart());
}

}  // namespace

Poller::Poller(const Job& job, Line& line, LineState& state)
    : job_(job),
      line_(line),
      state_(state),
      plan_(PlanPolls(job)),
      machinesOfGroup_(Arrange(job, plan_)),
      reads_(plan_.groups.size()),
      exchangeWireMs_(ExchangeWireMs(job)) {
  for (std::size_t group = 0; group < plan_.groups.size(); ++group) reads_[group].resize(plan_.groups[group].blocks.size());
}

std::vector<std::vector<Poller::MachineBlocks>> Poller::Arrange(const Job& job, const PollPlan& plan) {
  std::vector<std::vector<MachineBlocks>> arranged(plan.groups.size());
  for (std::size_t group = 0; group < plan.groups.size(); ++group) {
    const std::vector<BlockRef>& blocks = plan.groups[group].blocks;
    for (std::size_t block = 0; block < blocks.size(); ++block) {
      if (arranged[group].empty() || arranged[group].back().machine != blocks[block].machine) {
        arranged[group].push_back(MachineBlocks{blocks[block].machine, block, {}});
      }
      arranged[group].back().lastBlock = block;
    }
  }
  for (std::size_t index = 0; index < job.tags.size(); ++index) {
    const Tag& tag = job.tags[index];
    const std::vector<BlockRef> tagBlocks = BlocksOf(tag);
    const std::vector<BlockRef>& blocks = plan.groups[tag.group].blocks;
    const auto first = std::lower_bound(blocks.begin(), blocks.end(), tagBlocks.front());
    for (MachineBlocks& machine : arranged[tag.group]) {
      if (machine.machine != tag.address.machine) continue;
      machine.tags.push_back(TagBlocks{index, static_cast<std::size_t>(first - blocks.begin()), tagBlocks.size()});
    }
  }
  return arranged;
}

// A machine's values are decoded as soon as its last block of the group is
// in, not at the end of the cycle, so that they can go out at once.
void Poller::PollGroup(std::size_t group, SteadyClock::time_point now, PollEvents& events) {
  const auto start = SteadyClock::now();
  const std::vector<BlockRef>& blocks = plan_.groups[group].blocks;
  std::vector<hostside::BlockRead>& reads = reads_[group];
  std::size_t block = 0;
  for (const MachineBlocks& machine : machinesOfGroup_[group]) {
    for (; block <= machine.lastBlock; ++block) {
      events.BeforeExchange();
      reads[block] = ReadBlock(blocks[block], now, events);
    }
    Decode(machine, reads, events);
    events.MachineRead(machine.machine, group, now);
  }
  state_.metrics.lastCycleMs[group] = MsSince(start);
}

void Poller::Decode(const MachineBlocks& machine, const std::vector<hostside::BlockRead>& reads, PollEvents& events) {
  for (const TagBlocks& blocks : machine.tags) {
    const Tag& tag = job_.tags[blocks.tag];
    TagState& state = state_.tags[blocks.tag];
    std::array<std::uint16_t, kLongestTagBlocks * hostside::kBlockRegisters> words{};
    state.error.reset();
    for (std::size_t i = 0; i < blocks.blockCount; ++i) {
      const hostside::BlockRead& read = reads[blocks.firstBlock + i];
      if (read.outcome != Outcome::kDone) state.error = read.outcome;
      std::copy(read.values.begin(), read.values.end(), words.begin() + i * hostside::kBlockRegisters);
    }
    if (!state.error) {
      state.value = DecodeTag(tag, std::span(words).subspan(OffsetInBlock(tag)));
      state.readAt = SystemClock::now();
    }
    events.TagRead(blocks.tag);
  }
}

hostside::BlockRead Poller::ReadBlock(const BlockRef& block, SteadyClock::time_point now, PollEvents& events) {
  const hostside::BlockRead read = line_.ReadBlock(block.machine, block.firstRegister);
  MachineState& machine = state_.Machine(block.machine);
  if (const std::optional<hostside::ReplyTime> answered = hostside::AnsweredIn(read)) {
    machine.latencyMs = answered->callMs;
    machine.latencyMaxMs = std::max(machine.latencyMaxMs, answered->callMs);
    NoteReply(machine, *answered);
  }
  if (read.exchanged) {
    ++state_.metrics.exchanges;
    state_.metrics.wireMs += exchangeWireMs_;
  }
  if (read.outcome == Outcome::kRefused) ++state_.metrics.refused;
  if (read.outcome == Outcome::kDisabled || read.outcome == Outcome::kRefused) return read;
  Account(machine, read.outcome, now);
  events.MachineChanged(machine);
  return read;
}

void Poller::NoteReply(MachineState& machine, const hostside::ReplyTime& time) {
  if (hostside::AdviceFor(time)) ++machine.nearTimeout;
}

void Poller::Account(MachineState& machine, Outcome outcome, SteadyClock::time_point now) {
  ++machine.exchanges;
  if (outcome == Outcome::kDone) {
    machine.seen = true;
    machine.disabled = false;
    machine.lastGood = SystemClock::now();
    machine.statusWord = line_.StatusWord(machine.machine);
  } else if (outcome == Outcome::kNoAnswer) {
    ++machine.noAnswer;
    ++state_.metrics.noAnswer;
    // The driver disables a machine that a block read found silent.
    if (!machine.disabled && line_.CommFlag(machine.machine).value_or(0) != 0) {
      machine.disabled = true;
      machine.probeDue = now + std::chrono::milliseconds(job_.line.probeIntervalMs);
    }
  } else {
    ++machine.badReply;
    ++state_.metrics.badReply;
  }
}

// The machine stays disabled until the probe's reply says otherwise, so
// that its status does not pass through "never-seen" or "answering" before.
void Poller::ProbeDue(SteadyClock::time_point now) {
  for (MachineState& machine : state_.machines) {
    if (!machine.disabled || now < machine.probeDue) continue;
    line_.Enable(machine.machine);
    machine.probeDue = now + std::chrono::milliseconds(job_.line.probeIntervalMs);
  }
}

Acknowledgement Poller::Write(const WriteCommand& command, SteadyClock::time_point now, PollEvents& events) {
  const auto start = SteadyClock::now();
  const TagWritten written = WriteTag(command, now, events);
  Acknowledgement ack;
  ack.id = command.id;
  ack.tag = command.tag;
  ack.value = command.value;
  ack.ok = written.result.outcome == Outcome::kDone;
  ack.code = hostside::OutcomeName(written.result.outcome);
  ack.mayHaveReached = !ack.ok && written.result.mayHaveReached;
  ack.readBack = written.readBack;
  ack.latencyMs = MsSince(start);
  return ack;
}

Poller::TagWritten Poller::WriteTag(const WriteCommand& command, SteadyClock::time_point now, PollEvents& events) {
  const Tag& tag = *command.tag;
  const hostside::Encoding encoding = EncodeTag(tag, command.value);
  TagWritten written;
  for (std::size_t i = 0; i < encoding.words.size(); ++i) {
    written.result =
        line_.WriteRegister(tag.address.machine, tag.address.registerNumber + static_cast<int>(i), encoding.words[i]);
    ++state_.metrics.writes;
    if (const std::optional<hostside::ReplyTime> answered = hostside::AnsweredIn(written.result)) {
      NoteReply(state_.Machine(tag.address.machine), *answered);
    }
    state_.metrics.wireMs += 2 * exchangeWireMs_;  // the register list and the values, each with its reply
    if (written.result.outcome != Outcome::kDone) break;
  }
  const bool failed = written.result.outcome != Outcome::kDone;
  if (command.verify || (failed && written.result.mayHaveReached)) written.readBack = ReadBack(tag, now, events);
  return written;
}

std::optional<double> Poller::ReadBack(const Tag& tag, SteadyClock::time_point now, PollEvents& events) {
  std::array<std::uint16_t, kLongestTagBlocks * hostside::kBlockRegisters> words{};
  const std::vector<BlockRef> blocks = BlocksOf(tag);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const hostside::BlockRead read = ReadBlock(blocks[i], now, events);
    if (read.outcome != Outcome::kDone) return std::nullopt;
    std::copy(read.values.begin(), read.values.end(), words.begin() + i * hostside::kBlockRegisters);
  }
  return DecodeTag(tag, std::span(words).subspan(OffsetInBlock(tag)));
}

}  // namespace gateway
