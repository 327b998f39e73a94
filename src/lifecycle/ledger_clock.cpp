/*
 * Gives the ledger its time from the steady clock, which never goes backwards.
 */
#include "lifecycle/reply_ledger.h"

LedgerClock::time_point LedgerNow() { return LedgerClock::now(); }
