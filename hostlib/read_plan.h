// Reads of many registers, planned: the driver reads a machine's registers
// in blocks of ten, so every register, bit and tag wanted is served by the
// block it lies in, and a block wanted twice is read once. Every program
// that reads more than one value plans its reads here.
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "hostlib/address_text.h"
#include "hostlib/driver_session.h"
#include "hostlib/tag.h"

namespace hostside {

struct BlockRef {
  int machine = 0;
  int firstRegister = 0;  // a multiple of 10
  auto operator<=>(const BlockRef&) const = default;
};

// Calls `visit` with each block that `registerCount` registers from `first`
// lie in, in order: one, or more where they run across a block's end.
template <typename Visit>
void VisitBlocksOf(const Address& first, int registerCount, Visit&& visit) {
  const int last = first.registerNumber + registerCount - 1;
  for (int start = first.BlockStart(); start <= last; start += kBlockRegisters) visit(BlockRef{first.machine, start});
}

// Those blocks in a list.
std::vector<BlockRef> BlocksOf(const Address& first, int registerCount);
std::vector<BlockRef> BlocksOf(const Tag& tag);

// The fewest block reads that serve what was added, each block once: the
// machines in the order they were first added, a machine's blocks one after
// the other in register order.
class ReadPlan {
 public:
  void Add(const BlockRef& block);
  void Add(const Address& first, int registerCount);
  void Add(const Tag& tag) { Add(tag.address, tag.RegisterCount()); }

  std::vector<BlockRef> blocks() const;
  std::size_t size() const;

 private:
  std::vector<int> machines_;                   // in the order first added
  std::map<int, std::set<int>> firstRegisters_;  // of each machine's blocks
};

using BlockReads = std::map<BlockRef, BlockRead>;

// Whether to stop before the next exchange (Ctrl-C, a program ending).
using StopAsked = std::function<bool()>;

// Reads the plan's blocks in its order, asking `stopAsked` before each: the
// blocks read before a stop are in the result, the rest are not.
BlockReads ReadBlocks(DriverSession& session, const ReadPlan& plan, const StopAsked& stopAsked = {});

// What the blocks read say of some registers' words.
struct WordsFound {
  Outcome outcome = Outcome::kDone;  // the first failed block's, when one failed
  std::chrono::system_clock::time_point readAt;  // the latest of the blocks'
};
// Copies the words of `into.size()` registers from `first` into `into`,
// taking no memory (a poller does this for every tag it reads); none when a
// block they need was not read. The words are the machine's only when done.
std::optional<WordsFound> CopyWordsAt(const BlockReads& reads, const Address& first, std::span<std::uint16_t> into);

// The words of `count` registers from `first`, from the blocks read.
struct RegisterWords {
  Outcome outcome = Outcome::kDone;  // the first failed block's, when one failed
  std::vector<std::uint16_t> words;  // `count` words when done
  std::chrono::system_clock::time_point readAt;  // the latest of the blocks'
};
// None when a block they need was not read.
std::optional<RegisterWords> WordsAt(const BlockReads& reads, const Address& first, int count);

}  // namespace hostside
