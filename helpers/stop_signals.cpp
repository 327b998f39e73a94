/*
 * One handler for SIGINT and SIGTERM records which signal came and raises a lock-free flag that
 * callers poll.
 */
#include "helpers/stop_signals.h"

#include <csignal>

namespace helpers {
namespace {

std::atomic<bool> stopAsked{false};
volatile std::sig_atomic_t stopSignal = 0;

static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void OnStopSignal(int signal) {
  stopSignal = signal;
  stopAsked = true;
}

}  // namespace

const std::atomic<bool>& CatchStopSignals() {
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
  return stopAsked;
}

// Any other value, 0 before a signal included, reads as SIGINT.
const char* StopSignalName() { return stopSignal == SIGTERM ? "SIGTERM" : "SIGINT"; }

}  // namespace helpers
