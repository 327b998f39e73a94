#include "hostlib/reply_time.h"

#include <algorithm>
#include <cmath>

#include "hostlib/line_timing.h"

namespace hostside {

std::optional<ReplyTime> Slower(const std::optional<ReplyTime>& a, const std::optional<ReplyTime>& b) {
  if (!a || !b) return a ? a : b;
  return a->ReplyMs() >= b->ReplyMs() ? a : b;
}

bool NearTimeout(double replyMs, int timeoutMs) { return replyMs > kNearTimeoutShare * timeoutMs; }

int SuggestedTimeoutMs(double replyMs, std::uint32_t baudRate) {
  const double serving = std::min(replyMs / kSuggestedReplyShare, static_cast<double>(kLongestTimeoutMs));
  // Less than a nanosecond off a whole unit is that unit: 161 / 0.7 is 230, not 230.00000000000003.
  constexpr double kUnitTolerance = 1e-7;
  const int rounded = static_cast<int>(std::ceil(serving / kTimeoutUnitMs - kUnitTolerance)) * kTimeoutUnitMs;
  return std::min(kLongestTimeoutMs, std::max(rounded, LeastUsableTimeoutMs(baudRate)));
}

std::optional<TimeoutAdvice> AdviceFor(double replyMs, int timeoutMs, std::uint32_t baudRate) {
  if (timeoutMs <= 0 || !NearTimeout(replyMs, timeoutMs)) return std::nullopt;
  return TimeoutAdvice{replyMs, timeoutMs, SuggestedTimeoutMs(replyMs, baudRate), replyMs > timeoutMs};
}

std::optional<TimeoutAdvice> AdviceFor(const ReplyTime& time) {
  return AdviceFor(time.ReplyMs(), time.timeoutMs, time.baudRate);
}

}  // namespace hostside
