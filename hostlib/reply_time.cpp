#include "hostlib/reply_time.h"

#include <algorithm>
#include <cmath>
#include <vector>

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

namespace {

double Median(const std::deque<double>& figures) {
  std::vector<double> sorted(figures.begin(), figures.end());
  std::sort(sorted.begin(), sorted.end());
  const std::size_t middle = sorted.size() / 2;
  return sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

}  // namespace

void UsualReplyTime::Keep(std::deque<double>& recent, double replyMs) {
  recent.push_back(replyMs);
  if (recent.size() > kRecentReplies) recent.pop_front();
}

void UsualReplyTime::AddCall(const ReplyTime& time) {
  timeoutMs_ = time.timeoutMs;
  baudRate_ = time.baudRate;
  const bool retried = time.timeoutMs > 0 && time.ReplyMs() > time.timeoutMs;
  if (!retried) retriedRun_.clear();
  Keep(retried ? retriedRun_ : figures_, time.ReplyMs());
}

void UsualReplyTime::AddMeasured(double replyMs, int timeoutMs, std::uint32_t baudRate) {
  timeoutMs_ = timeoutMs;
  baudRate_ = baudRate;
  Keep(figures_, replyMs);
}

std::optional<double> UsualReplyTime::UsualMs() const {
  return figures_.empty() ? std::nullopt : std::optional<double>(Median(figures_));
}

std::optional<TimeoutAdvice> UsualReplyTime::Advice() const {
  if (retriedRun_.size() >= kRetriedRunForAdvice) return AdviceFor(Median(retriedRun_), timeoutMs_, baudRate_);
  const std::optional<double> usual = UsualMs();
  return usual ? AdviceFor(*usual, timeoutMs_, baudRate_) : std::nullopt;
}

}  // namespace hostside
