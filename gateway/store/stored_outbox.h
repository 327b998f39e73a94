// Data that waits for the broker, kept in the store until the broker
// acknowledged it (PUBACK), so that it survives a restart, a killed process
// and a power cut. Only what is committed is handed over: the broker never
// has a message the store could lose. Bounded by count, bytes and age like
// the memory outbox. A message handed to the broker by an earlier run, its
// acknowledgement never seen, goes out again marked "possible_repeat": true.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "gateway/mqtt/outbox.h"
#include "gateway/store/store.h"

namespace gateway {

class StoredOutbox final : public WaitingData {
 public:
  StoredOutbox(Store& store, std::size_t mostMessages, std::size_t mostBytes, std::chrono::seconds mostAge);

  void Push(Message message, Clock::time_point polledAt) override;
  // The oldest committed message not yet handed over.
  std::optional<Message> Take() override;
  // Whether no committed message waits to be handed over.
  bool AllHanded() override;
  // The store committed what was pushed so far: it may be handed over.
  void Committed() {
    committed_ = pushed_;
    uncommitted_.clear();
  }
  struct Uncommitted {
    Message message;
    Clock::time_point polledAt;
  };
  // What was pushed since the last commit, oldest first, taken: a store that
  // failed before that commit leaves it to the memory buffer.
  std::vector<Uncommitted> TakeUncommitted() { return std::exchange(uncommitted_, {}); }
  void GiveBack(Message message) override;
  void Handed(int messageId) override;
  void Acknowledged(int messageId) override;
  std::size_t size() const override { return count_; }
  std::uint64_t dropped() const override { return dropped_; }

 private:
  struct InFlight {
    std::int64_t id;
    std::size_t bytes;
  };
  static std::size_t SizeOf(const Message& message) { return message.topic.size() + message.payload.size(); }
  void DropOldestBeyondLimits(Clock::time_point now);
  void Forget(std::size_t bytes);  // a message removed

  Store& store_;
  std::size_t mostMessages_;
  std::size_t mostBytes_;
  std::chrono::seconds mostAge_;
  std::size_t count_;
  std::size_t bytes_;
  std::uint64_t dropped_ = 0;
  std::int64_t pushed_;        // the id of the newest message pushed
  std::int64_t committed_;     // messages up to this id are committed
  std::int64_t taken_ = 0;     // the id of the message taken last: those up to it were taken in this run
  std::int64_t beforeTake_ = 0;
  std::size_t takenBytes_ = 0;
  std::map<int, InFlight> inFlight_;  // by the broker's message id
  std::vector<Uncommitted> uncommitted_;
};

}  // namespace gateway
