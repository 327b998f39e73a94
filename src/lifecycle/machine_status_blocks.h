// The per-instance memory the driver obtains at start: the MachineStatus
// block the host's context points to and, beside it, what the driver has
// learned of each machine's replies. A block stays with the driver until the
// library is unloaded; a context started again gets its own block back
// instead of a new one.
#pragma once

#include <array>
#include <cstdint>

#include "lifecycle/driver_context.h"

// Whether a machine's accepted replies have carried its own number in bytes
// 3-4 and, for block reads, the request's block number in bytes 11-12.
// Unknown (false) until seen; a machine never seen to echo is not held to it.
struct ReplyEcho {
  bool machineNumber = false;
  bool blockNumber = false;
};
using ReplyEchoTable = std::array<ReplyEcho, kMachineSlots>;

// The block for a context whose `machineStatus` holds `current`: `current`
// itself when the driver handed it out before, else a new block; null when
// there is no memory.
std::int16_t* ObtainMachineStatusBlock(std::int16_t* current);

// The echo table kept beside a status block the driver handed out; null for
// any other pointer (a context the host filled itself), whose machines are
// then held to no echo.
ReplyEchoTable* ReplyEchoTableOf(const std::int16_t* statusBlock);
