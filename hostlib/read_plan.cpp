#include "hostlib/read_plan.h"

#include <algorithm>

namespace hostside {

std::vector<BlockRef> BlocksOf(const Address& first, int registerCount) {
  std::vector<BlockRef> blocks;
  const int last = first.registerNumber + registerCount - 1;
  for (int start = first.BlockStart(); start <= last; start += kBlockRegisters) {
    blocks.push_back(BlockRef{first.machine, start});
  }
  return blocks;
}

std::vector<BlockRef> BlocksOf(const Tag& tag) { return BlocksOf(tag.address, tag.RegisterCount()); }

void ReadPlan::Add(const BlockRef& block) {
  const auto [registers, newMachine] = firstRegisters_.try_emplace(block.machine);
  if (newMachine) machines_.push_back(block.machine);
  registers->second.insert(block.firstRegister);
}

std::vector<BlockRef> ReadPlan::blocks() const {
  std::vector<BlockRef> blocks;
  for (const int machine : machines_) {
    for (const int firstRegister : firstRegisters_.at(machine)) blocks.push_back(BlockRef{machine, firstRegister});
  }
  return blocks;
}

std::size_t ReadPlan::size() const {
  std::size_t count = 0;
  for (const auto& [machine, registers] : firstRegisters_) count += registers.size();
  return count;
}

void ReadPlan::Add(const Address& first, int registerCount) {
  for (const BlockRef& block : BlocksOf(first, registerCount)) Add(block);
}

BlockReads ReadBlocks(DriverSession& session, const ReadPlan& plan, const StopAsked& stopAsked) {
  BlockReads reads;
  for (const BlockRef& block : plan.blocks()) {
    if (stopAsked && stopAsked()) break;
    reads.emplace(block, session.ReadBlock(block.machine, block.firstRegister));
  }
  return reads;
}

std::optional<RegisterWords> WordsAt(const BlockReads& reads, const Address& first, int count) {
  RegisterWords found;
  std::vector<std::uint16_t> blockWords;
  for (const BlockRef& block : BlocksOf(first, count)) {
    const auto read = reads.find(block);
    if (read == reads.end()) return std::nullopt;
    found.readAt = std::max(found.readAt, read->second.readAt);
    if (found.outcome == Outcome::kDone) found.outcome = read->second.outcome;
    blockWords.insert(blockWords.end(), read->second.values.begin(), read->second.values.end());
  }
  if (found.outcome != Outcome::kDone) return found;
  const auto from = blockWords.begin() + (first.registerNumber - first.BlockStart());
  found.words.assign(from, from + count);
  return found;
}

}  // namespace hostside
