// The gateway's connection to the broker, over libmosquitto (MQTT 5): its
// own network thread, a Last Will, user name and password, TLS when a CA file
// is given, reconnects that back off. Incoming messages, connection changes
// what a connection ran into and the broker's acknowledgements wait in a
// queue for the gateway's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gateway/job.h"
#include "gateway/mqtt/broker_link.h"

struct mosquitto;

namespace gateway {

class MqttLink final : public BrokerLink {
 public:
  // The Last Will of each connection attempt (counted from 0): it goes out
  // when the gateway vanishes without a goodbye.
  using WillOf = std::function<Message(std::uint64_t attempt)>;

  MqttLink(const BrokerConfig& broker, WillOf willOf);
  // The same Last Will for every connection.
  MqttLink(const BrokerConfig& broker, const Message& will);
  ~MqttLink();
  MqttLink(const MqttLink&) = delete;
  MqttLink& operator=(const MqttLink&) = delete;

  // A CA file that cannot be read, say, is refused.
  bool Start(std::string* error) override;
  bool connected() const override { return connected_; }
  bool Publish(const Message& message, const std::string& correlationData = "", int* messageId = nullptr) override;
  bool Subscribe(const std::string& pattern) override;
  void Renew(const Message& farewell) override;
  std::optional<LinkEvent> Poll() override;
  void Stop(const std::optional<Message>& farewell) override;

  std::uint64_t published() const override { return published_; }

 private:
  void Push(LinkEvent event);
  void Serve();
  // Connects (the first time) or reconnects, unless stopping.
  int Attempt(bool first);
  int SetWill(const Message& will);
  // Waits `delay` unless stopped first; false when stopped.
  bool WaitToRetry(std::chrono::milliseconds delay);
  // Queues, once an attempt, what the attempt ran into: the library's error
  // line when it logged one (the TLS library's reason), else `fallback`,
  // which is the broker's own reason when `stated`.
  void TellProblem(const std::string& fallback, bool stated = false);
  void NoteErrorLine(const std::string& line);
  void StartAttempt();
  void Reached();

  BrokerConfig broker_;
  WillOf willOf_;
  std::uint64_t attempts_ = 0;                  // the network thread's own
  std::atomic<std::uint64_t> connectingAttempt_{0};
  std::atomic<bool> renewing_{false};
  mosquitto* client_ = nullptr;
  std::atomic<bool> connected_{false};
  std::atomic<std::uint64_t> published_{0};
  std::mutex mutex_;
  std::deque<LinkEvent> events_;
  std::string attemptError_;  // the library's first error line since the attempt began
  bool attemptTold_ = false;
  bool refusalStated_ = false;   // the last attempt told failed for a reason the broker or TLS gave
  bool unstatedPassed_ = false;  // and an attempt since failed without one, untold
  std::chrono::seconds retryDelay_;  // the network thread's own
  std::mutex stopMutex_;
  std::condition_variable stopRequested_;
  std::atomic<bool> stopping_{false};
  std::thread network_;

  friend struct MqttCallbacks;
};

}  // namespace gateway
