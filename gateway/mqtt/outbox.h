// Messages that wait for the broker: bounded by count and by bytes; when
// full, the oldest go, and are counted. Taken out in the order they came.
#pragma once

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
};

class Outbox {
 public:
  Outbox(std::size_t mostMessages, std::size_t mostBytes) : mostMessages_(mostMessages), mostBytes_(mostBytes) {}

  void Push(Message message);
  std::optional<Message> Pop();
  // Puts a message taken out back in front (the broker went away again).
  void PushFront(Message message);

  std::size_t size() const { return messages_.size(); }
  std::size_t bytes() const { return bytes_; }
  std::uint64_t dropped() const { return dropped_; }

 private:
  static std::size_t SizeOf(const Message& message) { return message.topic.size() + message.payload.size(); }
  void DropOldestBeyondLimits();

  std::size_t mostMessages_;
  std::size_t mostBytes_;
  std::deque<Message> messages_;
  std::size_t bytes_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace gateway
