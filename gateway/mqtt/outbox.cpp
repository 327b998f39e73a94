#include "gateway/mqtt/outbox.h"

namespace gateway {

void Outbox::Push(Message message) {
  bytes_ += SizeOf(message);
  messages_.push_back(std::move(message));
  DropOldestBeyondLimits();
}

void Outbox::PushFront(Message message) {
  bytes_ += SizeOf(message);
  messages_.push_front(std::move(message));
  DropOldestBeyondLimits();
}

std::optional<Message> Outbox::Pop() {
  if (messages_.empty()) return std::nullopt;
  Message message = std::move(messages_.front());
  messages_.pop_front();
  bytes_ -= SizeOf(message);
  return message;
}

// The newest message stays even when it alone is over the byte limit.
void Outbox::DropOldestBeyondLimits() {
  while (messages_.size() > 1 && (messages_.size() > mostMessages_ || bytes_ > mostBytes_)) {
    bytes_ -= SizeOf(messages_.front());
    messages_.pop_front();
    ++dropped_;
  }
}

}  // namespace gateway
