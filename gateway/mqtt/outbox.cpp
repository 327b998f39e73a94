/*
 * Keeps waiting messages in a deque, with a running byte total (topic plus payload length) that
 * every push and pop adjusts. Each push trims the oldest messages beyond the count, byte or age
 * bound. Pop remembers the poll time of what it took, so PushFront can restore it.
 */
#include "gateway/mqtt/outbox.h"

namespace gateway {

void Outbox::Push(Message message, Clock::time_point polledAt) {
  bytes_ += SizeOf(message);
  messages_.push_back(Waiting{std::move(message), polledAt});
  DropOldestBeyondLimits(polledAt);
}

void Outbox::PushFront(Message message) {
  bytes_ += SizeOf(message);
  messages_.push_front(Waiting{std::move(message), takenPolledAt_});
  // Age is measured from the newest message's poll time, not the clock.
  DropOldestBeyondLimits(messages_.back().polledAt);
}

std::optional<Message> Outbox::Pop() {
  if (messages_.empty()) return std::nullopt;
  Waiting waiting = std::move(messages_.front());
  messages_.pop_front();
  bytes_ -= SizeOf(waiting.message);
  takenPolledAt_ = waiting.polledAt;
  return std::move(waiting.message);
}

// The newest message stays even when it alone is over the byte limit.
void Outbox::DropOldestBeyondLimits(Clock::time_point now) {
  auto tooOld = [&](const Waiting& waiting) { return now - waiting.polledAt > mostAge_; };
  // The size check keeps at least one message, whatever the bounds.
  while (messages_.size() > 1 &&
         (messages_.size() > mostMessages_ || bytes_ > mostBytes_ || tooOld(messages_.front()))) {
    bytes_ -= SizeOf(messages_.front().message);
    messages_.pop_front();
    ++dropped_;
  }
}

}  // namespace gateway
