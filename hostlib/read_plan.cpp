/*
 * Plans and carries out block reads. ReadPlan collects each machine's distinct blocks, and
 * ReadBlocks asks the session for each one in plan order, keying the results by block. CopyWordsAt
 * and WordsAt then put a register range back together from those results, with the first failed
 * outcome and the latest read time.
 */
#include "hostlib/read_plan.h"

#include <algorithm>

namespace hostside {

std::vector<BlockRef> BlocksOf(const Address& first, int registerCount) {
  std::vector<BlockRef> blocks;
  VisitBlocksOf(first, registerCount, [&](const BlockRef& block) { blocks.push_back(block); });
  return blocks;
}

std::vector<BlockRef> BlocksOf(const Tag& tag) { return BlocksOf(tag.address, tag.RegisterCount()); }

void ReadPlan::Add(const BlockRef& block) {
  // try_emplace leaves a known machine's set alone and reports whether the machine is new, so
  // machines_ records each machine once, in first-seen order.
  const auto [registers, newMachine] = firstRegisters_.try_emplace(block.machine);
  if (newMachine) machines_.push_back(block.machine);
  // The set drops a repeated block and keeps blocks in register order.
  registers->second.insert(block.firstRegister);
}

std::vector<BlockRef> ReadPlan::blocks() const {
  std::vector<BlockRef> blocks;
  for (const int machine : machines_) {
    // at() finds every machine, since Add makes an entry for each one it records.
    for (const int firstRegister : firstRegisters_.at(machine)) blocks.push_back(BlockRef{machine, firstRegister});
  }
  return blocks;
}

std::size_t ReadPlan::size() const {
  std::size_t count = 0;
  // Counts the distinct blocks over all machines.
  for (const auto& [machine, registers] : firstRegisters_) count += registers.size();
  return count;
}

void ReadPlan::Add(const Address& first, int registerCount) {
  for (const BlockRef& block : BlocksOf(first, registerCount)) Add(block);
}

BlockReads ReadBlocks(DriverSession& session, const ReadPlan& plan, const StopAsked& stopAsked) {
  BlockReads reads;
  for (const BlockRef& block : plan.blocks()) {
    // An empty function never stops. The check comes before each exchange, so a read already begun
    // completes.
    if (stopAsked && stopAsked()) break;
    reads.emplace(block, session.ReadBlock(block.machine, block.firstRegister));
  }
  return reads;
}

std::optional<WordsFound> CopyWordsAt(const BlockReads& reads, const Address& first, std::span<std::uint16_t> into) {
  WordsFound found;
  bool missing = false;
  const int end = first.registerNumber + static_cast<int>(into.size());
  VisitBlocksOf(first, static_cast<int>(into.size()), [&](const BlockRef& block) {
    const auto read = reads.find(block);
    // Once a block is missing the flag stays set and later blocks are skipped, and the result is
    // none.
    missing = missing || read == reads.end();
    if (missing) return;
    found.readAt = std::max(found.readAt, read->second.readAt);
    // Keeps the first outcome that is not done, but later blocks still copy their words.
    if (found.outcome == Outcome::kDone) found.outcome = read->second.outcome;
    // Copies only the overlap. For 4 registers from 8, block 0 gives registers 8 and 9 into slots
    // 0 and 1, and block 10 gives 10 and 11 into slots 2 and 3.
    const int blockEnd = std::min(end, block.firstRegister + kBlockRegisters);
    for (int r = std::max(first.registerNumber, block.firstRegister); r < blockEnd; ++r) {
      into[static_cast<std::size_t>(r - first.registerNumber)] =
          read->second.values[static_cast<std::size_t>(r - block.firstRegister)];
    }
  });
  if (missing) return std::nullopt;
  return found;
}

std::optional<RegisterWords> WordsAt(const BlockReads& reads, const Address& first, int count) {
  std::vector<std::uint16_t> words(static_cast<std::size_t>(count));
  const std::optional<WordsFound> found = CopyWordsAt(reads, first, words);
  if (!found) return std::nullopt;
  // Words from a failed read are dropped rather than returned.
  if (found->outcome != Outcome::kDone) words.clear();
  return RegisterWords{found->outcome, std::move(words), found->readAt};
}

}  // namespace hostside
