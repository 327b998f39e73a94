// How long machines take to answer, and the one rule every program applies
// to it. A reply that takes most of the reply time-out is one busy machine or
// one scheduling delay away from coming late, and a late reply is lost to its
// request: the machine reads as silent, or the driver takes the reply on a
// retry. So a reply near the time-out is told, with a time-out that serves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace hostside {

// A reply beyond this share of the time-out comes close to it.
inline constexpr double kNearTimeoutShare = 0.8;
// A suggested time-out has the reply at this share of it: below the near
// share, so that it ends the warning, with room for the reply to vary.
inline constexpr double kSuggestedReplyShare = 0.7;

// One call through KelMain that went on the line, timed by a steady clock
// around the call, and what it ran under.
struct ReplyTime {
  double callMs = 0;  // the whole call, retries included
  int exchanges = 1;  // request and reply pairs it makes: a block read 1, a register write 2
  int timeoutMs = 0;  // the reply time-out in force
  std::uint32_t baudRate = 0;

  // What one reply took: the call shared among its exchanges.
  double ReplyMs() const { return exchanges > 0 ? callMs / exchanges : callMs; }
};

struct TimeoutAdvice {
  double replyMs = 0;
  int timeoutMs = 0;
  int suggestedMs = 0;
  bool late = false;  // after the time-out
};

// The slower of two replies, either of which may be missing.
std::optional<ReplyTime> Slower(const std::optional<ReplyTime>& a, const std::optional<ReplyTime>& b);

bool NearTimeout(double replyMs, int timeoutMs);

// The reply at kSuggestedReplyShare, rounded up to the driver's 10 ms units,
// never below the least usable time-out of the rate nor above the longest.
int SuggestedTimeoutMs(double replyMs, std::uint32_t baudRate);

// Advice when the reply came near the time-out (or after it); none otherwise.
std::optional<TimeoutAdvice> AdviceFor(double replyMs, int timeoutMs, std::uint32_t baudRate);
std::optional<TimeoutAdvice> AdviceFor(const ReplyTime& time);

// The usual figure is the median of this many recent replies.
inline constexpr std::size_t kRecentReplies = 9;
// Calls that took a retry advise when this many come one after another.
inline constexpr std::size_t kRetriedRunForAdvice = 2;

// The latest kRecentReplies figures, kept without taking memory, as the
// gateway's polling thread takes none in steady state.
class RecentFigures {
 public:
  void Add(double figure);
  void Clear() { count_ = 0; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  double Median() const;

  bool operator==(const RecentFigures& other) const;

 private:
  std::array<double, kRecentReplies> figures_{};
  std::size_t count_ = 0;
  std::size_t next_ = 0;  // where the next figure goes, over the oldest once full
};

// One machine's usual reply time, and the advice it calls for. A call that
// took a retry (its time beyond the time-out) says little by itself: the
// machine may answer late, or it may have missed one request and answered
// the retry at once, as a machine being revived does. So the usual figure is
// the median of the recent calls that needed no retry and of the replies
// measured on the line where it is listened to (a measured reply is its own
// figure, beyond the time-out too); calls that took a retry advise only when
// they come one after another.
class UsualReplyTime {
 public:
  // A timed call that went on the line and was answered.
  void AddCall(const ReplyTime& time);
  // A reply measured on the line, from its request to its arrival.
  void AddMeasured(double replyMs, int timeoutMs, std::uint32_t baudRate);

  // The median of the recent figures; none before one came.
  std::optional<double> UsualMs() const;
  // When the recent calls all took a retry (kRetriedRunForAdvice or more),
  // advice from their median; else when the usual figure is near the
  // time-out (or beyond it), advice from it; none otherwise.
  std::optional<TimeoutAdvice> Advice() const;

  bool operator==(const UsualReplyTime&) const = default;

 private:
  RecentFigures figures_;
  RecentFigures retriedRun_;  // the calls that took a retry since the last that needed none
  int timeoutMs_ = 0;
  std::uint32_t baudRate_ = 0;
};

}  // namespace hostside
