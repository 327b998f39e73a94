// Messages that wait for the broker: bounded by count, by bytes and by age;
// beyond a bound the oldest go, and are counted. Taken out in the order they
// came. WaitingData is what the publisher asks of such a buffer; Outbox keeps
// it in memory (until a message is handed to the broker), the store on disk
// (until the broker acknowledged it, gateway/store/stored_outbox.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace gateway {

struct Message {
  std::string topic;
  std::string payload;
  bool retain = false;
  int qos = 1;  // the JSON topics' and a Last Will's; Sparkplug messages may go at 0
};

// Messages handed to the broker in the order they came, each kept until the
// buffer no longer needs it.
class WaitingData {
 public:
  using Clock = std::chrono::system_clock;
  virtual ~WaitingData() = default;
  // Keeps `message`, polled at `polledAt`, dropping the oldest beyond the bounds.
  virtual void Push(Message message, Clock::time_point polledAt) = 0;
  // The oldest message not yet handed to the broker.
  virtual std::optional<Message> Take() = 0;
  // Whether every message kept was handed to the broker already.
  virtual bool AllHanded() = 0;
  // The message taken last could not be handed over: it is the next to take again.
  virtual void GiveBack(Message message) = 0;
  // The message taken last went to the broker as `messageId`.
  virtual void Handed(int messageId) = 0;
  // The broker acknowledged `messageId`.
  virtual void Acknowledged(int messageId) = 0;
  virtual std::size_t size() const = 0;
  virtual std::uint64_t dropped() const = 0;
};

class Outbox final : public WaitingData {
 public:
  // No age bound: a century, within what the clock's nanoseconds can hold.
  static constexpr std::chrono::seconds kAgeless = std::chrono::hours(24 * 365 * 100);

  Outbox(std::size_t mostMessages, std::size_t mostBytes, std::chrono::seconds mostAge = kAgeless)
      : mostMessages_(mostMessages), mostBytes_(mostBytes), mostAge_(mostAge) {}

  void Push(Message message, Clock::time_point polledAt) override;
  void Push(Message message) { Push(std::move(message), Clock::now()); }
  std::optional<Message> Pop();
  // Puts a message taken out back in front (the broker went away again).
  void PushFront(Message message);

  std::optional<Message> Take() override { return Pop(); }
  bool AllHanded() override { return messages_.empty(); }
  void GiveBack(Message message) override { PushFront(std::move(message)); }
  // Once handed over, a message is libmosquitto's to deliver.
  void Handed(int) override {}
  void Acknowledged(int) override {}

  std::size_t size() const override { return messages_.size(); }
  std::size_t bytes() const { return bytes_; }
  std::uint64_t dropped() const override { return dropped_; }

 private:
  struct Waiting {
    Message message;
    Clock::time_point polledAt;
  };
  static std::size_t SizeOf(const Message& message) { return message.topic.size() + message.payload.size(); }
  void DropOldestBeyondLimits(Clock::time_point now);

  std::size_t mostMessages_;
  std::size_t mostBytes_;
  std::chrono::seconds mostAge_;
  std::deque<Waiting> messages_;
  std::size_t bytes_ = 0;
  std::uint64_t dropped_ = 0;
  Clock::time_point takenPolledAt_{};  // of the message taken last, for its return
};

}  // namespace gateway
