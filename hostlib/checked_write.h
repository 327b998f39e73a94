// Writes of registers with the one read-back policy every program follows:
// the registers are read back when asked to verify a write that was done,
// and always after a failed write that may have reached the machine (its
// values request may have gone out and been stored). A read-back leaves the
// machine's communication flag as it was, so that reading back a machine
// that stays silent does not disable it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "hostlib/driver_session.h"

namespace hostside {

struct ReadBack {
  std::optional<std::vector<std::uint16_t>> words;  // what the registers hold; none when not read
  std::vector<BlockRead> reads;                     // the block reads it took
};

// `count` registers from `firstRegister`, read without changing the
// machine's communication flag.
ReadBack ReadBackRegisters(DriverSession& session, int machine, int firstRegister, std::size_t count);

struct CheckedWrite {
  WriteResult result;               // the last write call: the first that failed, or the last of all
  std::vector<WriteResult> writes;  // every write call, in order
  bool checked = false;             // a read-back was tried
  ReadBack readBack;

  bool done() const { return result.outcome == Outcome::kDone; }
  // The slowest answered call, the read-back's included.
  std::optional<ReplyTime> SlowestAnswer() const;
};

// Writes `values` from `firstRegister` on: one call for a register or a
// block of ten from a multiple of 10, else register by register up to the
// first failure; then reads back as the policy says.
CheckedWrite WriteRegistersWithReadBack(DriverSession& session, int machine, int firstRegister,
                                        std::span<const std::uint16_t> values, bool verify);

}  // namespace hostside
