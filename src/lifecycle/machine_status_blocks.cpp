/*
 * Keeps every status block handed out in one registry guarded by one mutex. Each block shares an
 * allocation with its reply ledger, so a status pointer leads back to its ledger. Blocks are never
 * removed, so a returned pointer stays valid as long as the registry does.
 */
#include "lifecycle/machine_status_blocks.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

struct MachineBlock {
  std::int16_t status[kMachineSlots];
  ReplyLedger ledger;
};

struct BlockRegistry {
  std::mutex mutex;
  std::vector<std::unique_ptr<MachineBlock>> blocks;
};

BlockRegistry& Registry() {
  static BlockRegistry registry;
  return registry;
}

// Called with the registry locked.
MachineBlock* FindBlock(BlockRegistry& registry, const std::int16_t* status) {
  // Null never matches, so a context with no block always gets a new one.
  if (status == nullptr) return nullptr;
  const auto known = std::find_if(registry.blocks.begin(), registry.blocks.end(),
                                  [status](const auto& block) { return block->status == status; });
  return known != registry.blocks.end() ? known->get() : nullptr;
}

}  // namespace

std::int16_t* ObtainMachineStatusBlock(std::int16_t* current) {
  BlockRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // A pointer handed out before comes back unchanged, so what its ledger learned is kept.
  if (FindBlock(registry, current) != nullptr) return current;
  // Either allocation failure, from new or from the vector's growth, ends as a null result rather
  // than an exception.
  std::unique_ptr<MachineBlock> block(new (std::nothrow) MachineBlock{});
  if (!block) return nullptr;
  try {
    registry.blocks.push_back(std::move(block));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return registry.blocks.back()->status;
}

ReplyLedger* ReplyLedgerOf(const std::int16_t* statusBlock) {
  BlockRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  MachineBlock* block = FindBlock(registry, statusBlock);
  return block != nullptr ? &block->ledger : nullptr;
}
