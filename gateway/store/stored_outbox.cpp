/*
 * Keeps the outbox in the Store. Push writes each message and also remembers it as uncommitted.
 * Take walks ids upward from the last one taken, stopping at the committed id. Handed marks that
 * row and maps the broker's message id to it, and Acknowledged removes the row. Count and bytes
 * live in memory, read from the store at start.
 */
#include "gateway/store/stored_outbox.h"

#include <algorithm>

#include "gateway/render/documents.h"

namespace gateway {

StoredOutbox::StoredOutbox(Store& store, std::size_t mostMessages, std::size_t mostBytes, std::chrono::seconds mostAge)
    : store_(store),
      mostMessages_(mostMessages),
      mostBytes_(mostBytes),
      mostAge_(mostAge),
      count_(store.MessageCount()),
      bytes_(store.MessageBytes()),
      pushed_(store.NewestMessageId()),
      committed_(pushed_) {}

void StoredOutbox::Push(Message message, Clock::time_point polledAt) {
  uncommitted_.push_back(Uncommitted{message, polledAt});
  pushed_ = store_.AddMessage(message, polledAt);
  ++count_;
  bytes_ += SizeOf(message);
  DropOldestBeyondLimits(polledAt);
}

std::optional<Message> StoredOutbox::Take() {
  std::optional<StoredMessage> next = store_.MessageAfter(taken_);
  // Rows pushed after the last Committed() have ids above committed_ and wait, so the broker never
  // holds a message the store could lose.
  if (!next || next->id > committed_) return std::nullopt;
  beforeTake_ = taken_;
  taken_ = next->id;
  takenBytes_ = SizeOf(next->message);
  if (next->handedBefore) next->message.payload = DataMarked(next->message.payload, "possible_repeat");
  return std::move(next->message);
}

bool StoredOutbox::AllHanded() {
  const std::optional<StoredMessage> next = store_.MessageAfter(taken_);
  return !next || next->id > committed_;
}

// Rewinds one take only: the next Take reads the same row again.
void StoredOutbox::GiveBack(Message) { taken_ = beforeTake_; }

void StoredOutbox::Handed(int messageId) {
  store_.MarkHanded(taken_);
  inFlight_[messageId] = InFlight{taken_, takenBytes_};
}

void StoredOutbox::Acknowledged(int messageId) {
  const auto found = inFlight_.find(messageId);
  if (found == inFlight_.end()) return;  // a status, the metrics or an answer: never stored
  if (store_.RemoveMessage(found->second.id)) Forget(found->second.bytes);
  inFlight_.erase(found);
}

void StoredOutbox::Forget(std::size_t bytes) {
  --count_;
  bytes_ -= std::min(bytes, bytes_);
}

// The newest message stays even when it alone is over the byte limit.
void StoredOutbox::DropOldestBeyondLimits(Clock::time_point now) {
  // The store only reports how many rows age removed, so count and bytes are read back from it.
  const std::size_t tooOld = store_.RemoveMessagesBefore(now - mostAge_);
  if (tooOld > 0) {
    dropped_ += tooOld;
    count_ = store_.MessageCount();
    bytes_ = store_.MessageBytes();
  }
  // With mostBytes_ 1000 and one 1500-byte message left, count_ is 1 and the loop stops.
  while (count_ > 1 && (count_ > mostMessages_ || bytes_ > mostBytes_)) {
    const std::optional<StoredMessage> oldest = store_.OldestMessage();
    if (!oldest || !store_.RemoveMessage(oldest->id)) return;
    Forget(SizeOf(oldest->message));
    ++dropped_;
  }
}

}  // namespace gateway
