/*
 * Judges reply times against the time-out. NearTimeout and AdviceFor flag a reply above 80% of the
 * time-out and suggest a time-out that puts it at 70%. RecentFigures keeps a fixed ring of nine
 * figures for a median. UsualReplyTime sends calls that needed no retry and measured replies into
 * one ring, and runs of retried calls into another, and turns a median into advice.
 */
#include "hostlib/reply_time.h"

#include <algorithm>
#include <cmath>

#include "hostlib/line_timing.h"

namespace hostside {

std::optional<ReplyTime> Slower(const std::optional<ReplyTime>& a, const std::optional<ReplyTime>& b) {
  // With one missing the other is returned; with both missing the result is none.
  if (!a || !b) return a ? a : b;
  // A tie goes to `a`.
  return a->ReplyMs() >= b->ReplyMs() ? a : b;
}

bool NearTimeout(double replyMs, int timeoutMs) { return replyMs > kNearTimeoutShare * timeoutMs; }

int SuggestedTimeoutMs(double replyMs, std::uint32_t baudRate) {
  // The cap keeps the int conversion in range: a 161 ms reply gives 230 ms.
  const double serving = std::min(replyMs / kSuggestedReplyShare, static_cast<double>(kLongestTimeoutMs));
  // Less than a nanosecond off a whole unit is that unit: 161 / 0.7 is 230, not 230.00000000000003.
  constexpr double kUnitTolerance = 1e-7;
  const int rounded = static_cast<int>(std::ceil(serving / kTimeoutUnitMs - kUnitTolerance)) * kTimeoutUnitMs;
  // At 9600 baud a 20 ms reply would round to 30 ms, but the least usable 100 ms is returned.
  return std::min(kLongestTimeoutMs, std::max(rounded, LeastUsableTimeoutMs(baudRate)));
}

std::optional<TimeoutAdvice> AdviceFor(double replyMs, int timeoutMs, std::uint32_t baudRate) {
  // A time-out of zero or less gives no advice. With 1000 ms, a 850 ms reply is near and suggests
  // 1220 ms.
  if (timeoutMs <= 0 || !NearTimeout(replyMs, timeoutMs)) return std::nullopt;
  return TimeoutAdvice{replyMs, timeoutMs, SuggestedTimeoutMs(replyMs, baudRate), replyMs > timeoutMs};
}

std::optional<TimeoutAdvice> AdviceFor(const ReplyTime& time) {
  return AdviceFor(time.ReplyMs(), time.timeoutMs, time.baudRate);
}

void RecentFigures::Add(double figure) {
  figures_[next_] = figure;
  // Wraps round, so once full each figure overwrites the oldest.
  next_ = (next_ + 1) % figures_.size();
  // The count stops at kRecentReplies.
  count_ = std::min(count_ + 1, figures_.size());
}

double RecentFigures::Median() const {
  // Sorts a copy so that the stored order of arrival is kept.
  std::array<double, kRecentReplies> sorted = figures_;
  const auto end = sorted.begin() + static_cast<std::ptrdiff_t>(count_);
  std::sort(sorted.begin(), end);
  const std::size_t middle = count_ / 2;
  // An even count averages the two middle figures.
  return count_ % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// Equal when they hold the same figures in the same order of arrival.
bool RecentFigures::operator==(const RecentFigures& other) const {
  if (count_ != other.count_) return false;
  // Walks back from the newest figure in both rings, so rings whose next slot differs still
  // compare equal when their figures arrived in the same order.
  for (std::size_t back = 1; back <= count_; ++back) {
    const std::size_t mine = (next_ + figures_.size() - back) % figures_.size();
    const std::size_t theirs = (other.next_ + figures_.size() - back) % figures_.size();
    if (figures_[mine] != other.figures_[theirs]) return false;
  }
  return true;
}

void UsualReplyTime::AddCall(const ReplyTime& time) {
  timeoutMs_ = time.timeoutMs;
  baudRate_ = time.baudRate;
  // A call counts as retried only when its reply exceeded a positive time-out.
  const bool retried = time.timeoutMs > 0 && time.ReplyMs() > time.timeoutMs;
  // A call that needed no retry ends the run of retried calls.
  if (!retried) retriedRun_.Clear();
  (retried ? retriedRun_ : figures_).Add(time.ReplyMs());
}

void UsualReplyTime::AddMeasured(double replyMs, int timeoutMs, std::uint32_t baudRate) {
  timeoutMs_ = timeoutMs;
  baudRate_ = baudRate;
  // A measured reply always goes to the usual figures, even beyond the time-out.
  figures_.Add(replyMs);
}

std::optional<double> UsualReplyTime::UsualMs() const {
  return figures_.empty() ? std::nullopt : std::optional<double>(figures_.Median());
}

std::optional<TimeoutAdvice> UsualReplyTime::Advice() const {
  // Two or more retried calls in a row take precedence over the usual median.
  if (retriedRun_.size() >= kRetriedRunForAdvice) return AdviceFor(retriedRun_.Median(), timeoutMs_, baudRate_);
  const std::optional<double> usual = UsualMs();
  return usual ? AdviceFor(*usual, timeoutMs_, baudRate_) : std::nullopt;
}

}  // namespace hostside
