// What an instance has seen of each machine's replies, and which of its
// requests may still be answered: the evidence by which the exchange tells a
// machine's own reply from a late reply meant for another request. The
// rules that read and write it are the protocol's (protocol/reply_origin.h).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "lifecycle/driver_context.h"

using LedgerClock = std::chrono::steady_clock;

// The time the ledger goes by: the steady clock (lifecycle/ledger_clock.cpp);
// a build that stands the serial library in for a line in memory stands in
// a clock of that line's time beside it.
LedgerClock::time_point LedgerNow();

// What a machine's replies carry in bytes 3-4, where its request had its number.
enum class NumberMark : std::uint8_t {
  kUnknown,    // not seen yet
  kOwnNumber,  // the number it was asked by, as most machines do
  kFixedWord,  // always the same word (0, 0xFFFF or another)
};

// What a machine's replies to block reads carry in bytes 11-12.
enum class BlockMark : std::uint8_t { kUnknown, kEchoed, kNotEchoed };

inline constexpr std::uint16_t kNoOwedBlock = 0;  // block numbers start at 1
inline constexpr std::uint16_t kSeveralOwedBlocks = 0xFFFF;

struct MachineReplies {
  NumberMark number = NumberMark::kUnknown;
  std::uint16_t fixedWord = 0;  // with kFixedWord
  BlockMark block = BlockMark::kUnknown;
  // Requests that went out without their reply being taken: their replies
  // may still come, until `owedUntil`.
  std::uint8_t owedReplies = 0;
  LedgerClock::time_point owedUntil{};
  // The block of the block reads owed: kNoOwedBlock when none is owed,
  // kSeveralOwedBlocks when they asked for different blocks.
  std::uint16_t owedBlock = kNoOwedBlock;
};

struct ReplyLedger {
  std::array<MachineReplies, kMachineSlots> machines{};
  // Replies to requests another program (or a run before) sent on the line
  // before it was opened may come for a while after.
  LedgerClock::time_point lineOpenedAt{};
};

// Everything learned is forgotten: a start, or a line that may be another.
inline void OpenLedger(ReplyLedger& ledger) {
  ledger.machines.fill(MachineReplies{});
  ledger.lineOpenedAt = LedgerNow();
}

// The same line opened again: what the machines carry still holds, but
// others may have used the line meanwhile.
inline void ReopenLedger(ReplyLedger& ledger) { ledger.lineOpenedAt = LedgerNow(); }
