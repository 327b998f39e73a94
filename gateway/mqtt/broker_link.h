// The broker as the gateway uses it: publish, subscribe, and the events of
// the connection (connected, gone, a message, what keeps it away), taken on
// the gateway's thread. In a running gateway MqttLink; in the gateway's own
// tests whatever plays a broker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "gateway/job.h"
#include "gateway/mqtt/outbox.h"

namespace gateway {

struct Incoming {
  std::string topic;
  std::string payload;
  bool retained = false;
  std::string responseTopic;    // MQTT 5: where the requester wants its answer
  std::string correlationData;  // MQTT 5: handed back with the answer
};

struct LinkEvent {
  enum Kind { kConnected, kDisconnected, kMessage, kProblem, kAcknowledged } kind;
  Incoming message;     // for kMessage
  std::string problem;  // for kProblem: why the broker is not reached, for people
  std::uint64_t connection = 0;  // for kConnected: the attempt that connected, counted from 0
  int messageId = 0;    // for kAcknowledged: the broker has the message published with this id
};

// "broker HOST:PORT: what" for a link that cannot start.
std::string BrokerTrouble(const BrokerConfig& broker, const std::string& what);

class BrokerLink {
 public:
  virtual ~BrokerLink() = default;
  // Starts connecting in the background; false, with the reason, when the
  // settings are refused. A link that is always there has nothing to start.
  virtual bool Start(std::string*) { return true; }
  // Says goodbye with `farewell` published first (the will is not sent);
  // without one, the broker publishes the will.
  virtual void Stop(const std::optional<Message>&) {}
  virtual bool connected() const = 0;
  // At the message's QoS; false when not connected or the broker's library refuses it.
  // `messageId`, when given, is set to the id its acknowledgement will carry.
  virtual bool Publish(const Message& message, const std::string& correlationData = "",
                       int* messageId = nullptr) = 0;
  virtual bool Subscribe(const std::string& pattern) = 0;
  // Ends the connection with `farewell` published (no Last Will) and connects anew at once.
  virtual void Renew(const Message& farewell) = 0;
  // The next event, if any.
  virtual std::optional<LinkEvent> Poll() = 0;
  // Messages handed to the broker so far.
  virtual std::uint64_t published() const = 0;
};

}  // namespace gateway
