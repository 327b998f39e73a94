/*
 * Wraps a libmosquitto client for the gateway. Start sets up MQTT 5, the callbacks, the reconnect
 * back-off, the Last Will, the credentials and TLS, starts the library's network thread and
 * connects in the background. The callbacks run on that thread and only append connection changes
 * and received messages to a mutex-guarded queue, which the owner's thread drains one event at a
 * time through Poll. Publish and Subscribe call the client directly, and Publish refuses while the
 * link is down. Stop sends an optional farewell, disconnects and stops the thread; the destructor
 * calls it before destroying the client.
 */
#include "gateway/mqtt_link.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cstdlib>

namespace gateway {

// At-least-once for publishes, the Last Will and subscriptions alike, so a message can arrive more
// than once.
constexpr int kQos = 1;
// With exponential back-off on, the wait between reconnect attempts grows from this first delay up
// to the longest one.
constexpr unsigned kFirstReconnectSeconds = 1;
constexpr unsigned kLongestReconnectSeconds = 30;

// libmosquitto calls these on its network thread.
struct MqttCallbacks {
  static void Connected(mosquitto*, void* self, int reasonCode, int, const mosquitto_property*) {
    // A refused connection posts no event, so the owner never sees a kConnected it cannot use.
    if (reasonCode != 0) return;
    auto* link = static_cast<MqttLink*>(self);
    // Set before the event is queued, so Publish already accepts messages by the time Poll returns
    // kConnected.
    link->connected_ = true;
    link->Push(LinkEvent{LinkEvent::kConnected, {}});
  }

  static void Disconnected(mosquitto*, void* self, int, const mosquitto_property*) {
    auto* link = static_cast<MqttLink*>(self);
    // Publish refuses from here on, even before the owner has polled the kDisconnected event.
    link->connected_ = false;
    link->Push(LinkEvent{LinkEvent::kDisconnected, {}});
  }

  static void Received(mosquitto*, void* self, const mosquitto_message* message, const mosquitto_property* props) {
    Incoming incoming;
    incoming.topic = message->topic;
    // The payload is copied by its length because an MQTT payload need not be text or end in a
    // null byte.
    incoming.payload.assign(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
    incoming.retained = message->retain;
    char* responseTopic = nullptr;
    // The reader returns non-null only when the property is present, and it hands over a malloc'd
    // copy, which is freed once it sits in the std::string.
    if (mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &responseTopic, false) != nullptr) {
      incoming.responseTopic = responseTopic;
      std::free(responseTopic);
    }
    void* correlation = nullptr;
    std::uint16_t length = 0;
    // Correlation data is binary and at most 65535 bytes, so it is copied by its length, then
    // freed like the response topic.
    if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &correlation, &length, false) != nullptr) {
      incoming.correlationData.assign(static_cast<const char*>(correlation), length);
      std::free(correlation);
    }
    // Queued, not handled, so the gateway's state only changes on the thread that calls Poll.
    static_cast<MqttLink*>(self)->Push(LinkEvent{LinkEvent::kMessage, std::move(incoming)});
  }
};

namespace {

struct LibraryUse {
  LibraryUse() { mosquitto_lib_init(); }
};

}  // namespace

MqttLink::MqttLink(const BrokerConfig& broker, const Message& will) : broker_(broker), will_(will) {
  // A function-local static: mosquitto_lib_init runs once, on the first link constructed, even if
  // links are made from several threads.
  static LibraryUse library;
  // Clean session on, and `this` as the user data that every callback gets back as `self`. A null
  // client is reported by Start.
  client_ = mosquitto_new(broker_.clientId.c_str(), true, this);
}

MqttLink::~MqttLink() {
  // No farewell: a link destroyed while running asks the broker to publish its Last Will.
  Stop(std::nullopt);
  mosquitto_destroy(client_);
}

bool MqttLink::Start(std::string* error) {
  // `error` must point somewhere whenever Start can fail; it gets "what: library text".
  auto fail = [error](const std::string& what, int code) {
    *error = what + ": " + mosquitto_strerror(code);
    return false;
  };
  if (client_ == nullptr) return fail("no MQTT client", MOSQ_ERR_NOMEM);
  // MQTT 5 is needed for the v5 callbacks, the response topic, correlation data and
  // retain-as-published.
  mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_connect_v5_callback_set(client_, MqttCallbacks::Connected);
  mosquitto_disconnect_v5_callback_set(client_, MqttCallbacks::Disconnected);
  mosquitto_message_v5_callback_set(client_, MqttCallbacks::Received);
  mosquitto_reconnect_delay_set(client_, kFirstReconnectSeconds, kLongestReconnectSeconds, true);
  // The will goes into the CONNECT packet, so it must be set before connecting; it is retained at
  // QoS 1.
  int result = mosquitto_will_set_v5(client_, will_.topic.c_str(), static_cast<int>(will_.payload.size()),
                                     will_.payload.data(), kQos, true, nullptr);
  if (result != MOSQ_ERR_SUCCESS) return fail("the Last Will is refused", result);
  if (!broker_.username.empty()) {
    // An empty password sends the user name alone.
    result = mosquitto_username_pw_set(client_, broker_.username.c_str(),
                                       broker_.password.empty() ? nullptr : broker_.password.c_str());
    if (result != MOSQ_ERR_SUCCESS) return fail("user name and password are refused", result);
  }
  if (!broker_.caFile.empty()) {
    // A CA file alone: the broker's certificate is checked, and no client certificate is offered.
    result = mosquitto_tls_set(client_, broker_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (result != MOSQ_ERR_SUCCESS) return fail("TLS with CA file " + broker_.caFile + " is refused", result);
  }
  // The network thread must run first; the asynchronous connect is completed by it.
  result = mosquitto_loop_start(client_);
  if (result != MOSQ_ERR_SUCCESS) return fail("no network thread", result);
  running_ = true;
  // A broker that is not there yet is no error: the network thread keeps trying.
  mosquitto_connect_async(client_, broker_.host.c_str(), broker_.port, broker_.keepaliveSeconds);
  return true;
}

bool MqttLink::Publish(const Message& message, const std::string& correlationData) {
  // Down: false at once, and nothing is handed to the library.
  if (!connected_) return false;
  mosquitto_property* properties = nullptr;
  // Empty correlation data means none; the size is cast to 16 bits, the limit of an MQTT binary
  // property.
  if (!correlationData.empty()) {
    mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA, correlationData.data(),
                                  static_cast<std::uint16_t>(correlationData.size()));
  }
  const int result = mosquitto_publish_v5(client_, nullptr, message.topic.c_str(),
                                          static_cast<int>(message.payload.size()), message.payload.data(), kQos,
                                          message.retain, properties);
  // The property list is freed whatever the publish returned.
  mosquitto_property_free_all(&properties);
  // Counts what the library accepted, not what the broker acknowledged.
  if (result == MOSQ_ERR_SUCCESS) ++published_;
  return result == MOSQ_ERR_SUCCESS;
}

bool MqttLink::Subscribe(const std::string& pattern) {
  // Retain as published: a retained command keeps its flag on live delivery too, so it can be told apart.
  return mosquitto_subscribe_v5(client_, nullptr, pattern.c_str(), kQos, MQTT_SUB_OPT_RETAIN_AS_PUBLISHED,
                                nullptr) == MOSQ_ERR_SUCCESS;
}

std::optional<LinkEvent> MqttLink::Poll() {
  // Oldest event first, one per call; the same lock guards Push on the network thread.
  std::lock_guard lock(mutex_);
  if (events_.empty()) return std::nullopt;
  LinkEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void MqttLink::Push(LinkEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

// Without a farewell (the gateway ends on an error) the broker is asked to
// publish the Last Will, so that the status never stays online.
void MqttLink::Stop(const std::optional<Message>& farewell) {
  // A second Stop, or the destructor after an explicit Stop, does nothing.
  if (!running_) return;
  if (farewell && connected_) Publish(*farewell);
  // A normal disconnection makes the broker discard the will; the other reason code makes it
  // publish the will.
  mosquitto_disconnect_v5(client_, farewell ? MQTT_RC_NORMAL_DISCONNECTION : MQTT_RC_DISCONNECT_WITH_WILL_MSG,
                          nullptr);
  // Not forced: waits for the network thread to finish after the disconnect.
  mosquitto_loop_stop(client_, false);
  running_ = false;
  connected_ = false;
}

}  // namespace gateway
