// The per-instance memory the driver obtains at start: the MachineStatus
// block the host's context points to and, beside it, the ledger of what the
// driver has learned of each machine's replies. A block stays with the driver until the
// library is unloaded; a context started again gets its own block back
// instead of a new one.
#pragma once

#include <cstdint>

#include "lifecycle/driver_context.h"
#include "lifecycle/reply_ledger.h"

// The block for a context whose `machineStatus` holds `current`: `current`
// itself when the driver handed it out before, else a new block; null when
// there is no memory.
std::int16_t* ObtainMachineStatusBlock(std::int16_t* current);

// The ledger kept beside a status block the driver handed out; null for any
// other pointer (a context the host filled itself), whose replies are then
// taken as they come.
ReplyLedger* ReplyLedgerOf(const std::int16_t* statusBlock);
