// How a host stands towards one machine of its line, the one rule every host
// program follows: a machine is answering once it answered; one the driver
// disabled (no answer, its communication flag set) or that cannot be reached
// stays disabled, its requests costing the line nothing, until a retry (its
// flag cleared, DriverSession::Enable) finds it answering again. Retries
// come at the host's interval for as long as it stays disabled.
#pragma once

#include <chrono>

namespace hostside {

class MachineHealth {
 public:
  using Clock = std::chrono::steady_clock;

  // A reply was accepted.
  void Answered() {
    seen_ = true;
    disabled_ = false;
  }
  // Disabled from `now`, first tried again `retryAfter` later; false when it was already.
  bool Disable(Clock::time_point now, Clock::duration retryAfter) {
    if (disabled_) return false;
    disabled_ = true;
    disabledSince_ = now;
    retryDue_ = now + retryAfter;
    return true;
  }
  // Whether a disabled machine's retry is due at `now`.
  bool RetryDue(Clock::time_point now) const { return disabled_ && now >= retryDue_; }
  // Retried at `now` (its flag cleared); the next retry `retryAfter` later.
  // It stays disabled until it answers, so that it never passes for answering before.
  void Retried(Clock::time_point now, Clock::duration retryAfter) { retryDue_ = now + retryAfter; }
  // Its retry is due at once (the line it is on is back).
  void RetryNow(Clock::time_point now) { retryDue_ = now; }

  bool seen() const { return seen_; }
  bool disabled() const { return disabled_; }
  Clock::time_point disabledSince() const { return disabledSince_; }

  bool operator==(const MachineHealth&) const = default;

 private:
  bool seen_ = false;
  bool disabled_ = false;
  Clock::time_point disabledSince_{};
  Clock::time_point retryDue_{};
};

}  // namespace hostside
