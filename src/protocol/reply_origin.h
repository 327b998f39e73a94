// Whose a reply is. A reply carries no sequence number, so a reply that
// comes after its request was given up looks like the answer to whatever the
// driver asks next. The exchange tells them apart by what the reply carries
// where the request had the machine's number (bytes 3-4) and a block read's
// block number (bytes 11-12), measured against the ledger: what each machine
// has been seen to carry there, and which requests went out without their
// reply being taken. A reply that could as well answer an earlier request is
// taken only once no earlier request can be answered any more.
#pragma once

#include <chrono>
#include <cstdint>

#include "lifecycle/reply_ledger.h"
#include "protocol/frame.h"

enum class Origin {
  kOwn,        // the request's own reply
  kUnsure,     // its own, or a reply to an earlier request: not taken while one may still come
  kNotItsOwn,  // names another machine, or another block of a machine that echoes blocks
};

// How long after a request its reply may still come: late replies of slow
// machines come within a few time-outs. The larger of one second and four
// reply time-outs (`timeoutUnits` of 10 ms; 0 or below is the port's own
// time-out of one second).
LedgerClock::duration LateReplyHorizon(std::int32_t timeoutUnits);

// How a reply whose codes fit stands to `request`.
Origin OriginOf(const ReplyLedger& ledger, const Frame& request, const Frame& reply,
                LedgerClock::duration horizon, LedgerClock::time_point now);

// A reply not taken as its request's own: when a machine owes a reply that
// it could be, it is taken as that reply (one fewer owed) and true returned.
// A machine not seen yet whose owed reply carries its own number is taken to
// echo it from then on.
bool SettleOwedReply(ReplyLedger& ledger, const Frame& reply, LedgerClock::time_point now);

// What the machine's own reply shows that it carries in bytes 3-4 and 11-12.
void LearnFromOwnReply(ReplyLedger& ledger, const Frame& request, const Frame& reply);
void ForgetMarks(ReplyLedger& ledger, std::uint16_t machine);

// After an exchange that sent `request` `sent` times, the last at
// `lastSent`: each time whose reply was not taken may still be answered.
void OweReplies(ReplyLedger& ledger, const Frame& request, int sent, bool answered,
                LedgerClock::time_point lastSent, LedgerClock::duration horizon);

// True while a reply to an earlier request may still come: one that a
// machine owes, or one to a request sent before the line was opened.
bool EarlierRequestsMayBeAnswered(const ReplyLedger& ledger, LedgerClock::duration horizon,
                                  LedgerClock::time_point now);
