#include "gateway/mqtt/mqtt_link.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace gateway {

constexpr int kSubscriptionQos = 1;  // commands, and Sparkplug's NCMD, DCMD and STATE, as Sparkplug 3.0 asks
constexpr auto kFirstRetryDelay = std::chrono::seconds(1);
constexpr auto kLongestRetryDelay = std::chrono::seconds(30);
// A renewed connection comes this long after the old one's DISCONNECT: a
// broker that met the new connection first would take the old one over and
// publish its Last Will, a death at the Will's QoS after the farewell.
constexpr auto kRenewPause = std::chrono::milliseconds(250);
constexpr int kLoopWaitMs = 1000;  // keep-alives are looked after at least this often
constexpr int kFirstReasonCode = 128;  // MQTT 5 reason codes from here on are failures

namespace {

// A code of the library, a reason code of the broker's, or the system's error, in words.
std::string Describe(int code) {
  if (code == MOSQ_ERR_ERRNO) return std::strerror(errno);
  if (code >= kFirstReasonCode) return mosquitto_reason_string(code);
  return mosquitto_strerror(code);
}

// libmosquitto 2.0 takes a connection that failed to open (a broker not
// there) for a TLS handshake still under way, and tries it again at once
// until the keep-alive runs out. Such a socket shows hung up while the
// connection was never made. A broker that refuses a client certificate also
// hangs up, but after its alert: while bytes wait, the library is left to read
// them and say why.
bool OpeningFailed(int socket) {
  if (socket < 0) return false;
  pollfd watched{socket, POLLOUT, 0};
  if (poll(&watched, 1, 0) != 1 || (watched.revents & POLLHUP) == 0) return false;
  int waiting = 0;
  return ioctl(socket, FIONREAD, &waiting) != 0 || waiting == 0;
}

}  // namespace


std::string BrokerTrouble(const BrokerConfig& broker, const std::string& what) {
  return "broker " + broker.host + ":" + std::to_string(broker.port) + ": " + what;
}

// libmosquitto calls these on the network thread (the log also on the
// gateway's, for its own sends).
struct MqttCallbacks {
  static void Connected(mosquitto*, void* self, int reasonCode, int, const mosquitto_property*) {
    auto* link = static_cast<MqttLink*>(self);
    if (reasonCode != 0) {
      link->TellProblem("the broker refuses the gateway: " + Describe(reasonCode), true);
      return;
    }
    link->StartAttempt();  // a later loss is told again
    link->Reached();
    link->retryDelay_ = kFirstRetryDelay;
    link->connected_ = true;
    link->Push(LinkEvent{LinkEvent::kConnected, {}, {}, link->connectingAttempt_});
  }

  static void Disconnected(mosquitto*, void* self, int code, const mosquitto_property*) {
    auto* link = static_cast<MqttLink*>(self);
    link->connected_ = false;
    if (code != MOSQ_ERR_SUCCESS) link->TellProblem(Describe(code));
    link->Push(LinkEvent{LinkEvent::kDisconnected, {}, {}});
  }

  // A QoS 1 message's PUBACK for `messageId`.
  static void Acknowledged(mosquitto*, void* self, int messageId, int, const mosquitto_property*) {
    static_cast<MqttLink*>(self)->Push(LinkEvent{LinkEvent::kAcknowledged, {}, {}, 0, messageId});
  }

  static void Logged(mosquitto*, void* self, int level, const char* line) {
    if (level == MOSQ_LOG_ERR) static_cast<MqttLink*>(self)->NoteErrorLine(line);
  }

  static void Received(mosquitto*, void* self, const mosquitto_message* message, const mosquitto_property* props) {
    Incoming incoming;
    incoming.topic = message->topic;
    incoming.payload.assign(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
    incoming.retained = message->retain;
    char* responseTopic = nullptr;
    if (mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &responseTopic, false) != nullptr) {
      incoming.responseTopic = responseTopic;
      std::free(responseTopic);
    }
    void* correlation = nullptr;
    std::uint16_t length = 0;
    if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &correlation, &length, false) != nullptr) {
      incoming.correlationData.assign(static_cast<const char*>(correlation), length);
      std::free(correlation);
    }
    static_cast<MqttLink*>(self)->Push(LinkEvent{LinkEvent::kMessage, std::move(incoming), {}});
  }
};

namespace {

struct LibraryUse {
  LibraryUse() { mosquitto_lib_init(); }
};

}  // namespace

MqttLink::MqttLink(const BrokerConfig& broker, WillOf willOf) : broker_(broker), willOf_(std::move(willOf)) {
  static LibraryUse library;
  client_ = mosquitto_new(broker_.clientId.c_str(), true, this);
}

MqttLink::MqttLink(const BrokerConfig& broker, const Message& will)
    : MqttLink(broker, [will](std::uint64_t) { return will; }) {}

int MqttLink::SetWill(const Message& will) {
  return mosquitto_will_set_v5(client_, will.topic.c_str(), static_cast<int>(will.payload.size()),
                               will.payload.data(), will.qos, will.retain, nullptr);
}

MqttLink::~MqttLink() {
  Stop(std::nullopt);
  mosquitto_destroy(client_);
}

bool MqttLink::Start(std::string* error) {
  auto fail = [error](const std::string& what, int code) {
    *error = what + ": " + mosquitto_strerror(code);
    return false;
  };
  if (client_ == nullptr) return fail("no MQTT client", MOSQ_ERR_NOMEM);
  mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_connect_v5_callback_set(client_, MqttCallbacks::Connected);
  mosquitto_disconnect_v5_callback_set(client_, MqttCallbacks::Disconnected);
  mosquitto_message_v5_callback_set(client_, MqttCallbacks::Received);
  mosquitto_publish_v5_callback_set(client_, MqttCallbacks::Acknowledged);
  mosquitto_log_callback_set(client_, MqttCallbacks::Logged);
  int result = SetWill(willOf_(0));
  if (result != MOSQ_ERR_SUCCESS) return fail("the Last Will is refused", result);
  if (!broker_.username.empty()) {
    result = mosquitto_username_pw_set(client_, broker_.username.c_str(),
                                       broker_.password.empty() ? nullptr : broker_.password.c_str());
    if (result != MOSQ_ERR_SUCCESS) return fail("user name and password are refused", result);
  }
  if (!broker_.caFile.empty()) {
    const char* certFile = broker_.certFile.empty() ? nullptr : broker_.certFile.c_str();
    const char* keyFile = broker_.keyFile.empty() ? nullptr : broker_.keyFile.c_str();
    result = mosquitto_tls_set(client_, broker_.caFile.c_str(), nullptr, certFile, keyFile, nullptr);
    if (result != MOSQ_ERR_SUCCESS) {
      const std::string with = certFile == nullptr ? "" : ", certificate " + broker_.certFile + " and key " + broker_.keyFile;
      return fail("TLS with CA file " + broker_.caFile + with + " is refused", result);
    }
  }
  // The network thread is this link's own, not the library's.
  mosquitto_threaded_set(client_, true);
  retryDelay_ = kFirstRetryDelay;
  network_ = std::thread([this] { Serve(); });
  return true;
}

// libmosquitto's own loop ends for good after a TLS error, whether the broker
// was away or its certificate not trusted. This one keeps trying, a broker
// that is not there yet being no error, at a delay that doubles up to its
// longest and starts again once connected.
void MqttLink::Serve() {
  for (bool first = true;; first = false) {
    int result = Attempt(first);
    // Stopping, the goodbye still goes out before the connection closes.
    while (result == MOSQ_ERR_SUCCESS && (!stopping_ || connected_)) {
      result = mosquitto_loop(client_, kLoopWaitMs, 1);
      if (result == MOSQ_ERR_SUCCESS && !connected_ && OpeningFailed(mosquitto_socket(client_))) {
        TellProblem("the connection could not be opened");
        break;
      }
    }
    if (renewing_.exchange(false) && !stopping_) {
      if (!WaitToRetry(kRenewPause)) return;
      continue;
    }
    TellProblem(Describe(result));
    if (!WaitToRetry(retryDelay_)) return;
    retryDelay_ = std::min(retryDelay_ * 2, kLongestRetryDelay);
  }
}

int MqttLink::Attempt(bool first) {
  // Under the lock, so that a stop cannot fall between the look and the attempt.
  std::lock_guard lock(stopMutex_);
  if (stopping_) return MOSQ_ERR_NO_CONN;
  StartAttempt();
  connectingAttempt_ = attempts_;
  const int willSet = SetWill(willOf_(attempts_++));
  if (willSet != MOSQ_ERR_SUCCESS) return willSet;
  if (!first) return mosquitto_reconnect_async(client_);
  return mosquitto_connect_async(client_, broker_.host.c_str(), broker_.port, broker_.keepaliveSeconds);
}

bool MqttLink::WaitToRetry(std::chrono::milliseconds delay) {
  std::unique_lock lock(stopMutex_);
  return !stopRequested_.wait_for(lock, delay, [this] { return stopping_.load(); });
}

void MqttLink::StartAttempt() {
  std::lock_guard lock(mutex_);
  attemptError_.clear();
  attemptTold_ = false;
}

void MqttLink::NoteErrorLine(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (attemptError_.empty()) attemptError_ = line;
}

void MqttLink::Reached() {
  std::lock_guard lock(mutex_);
  refusalStated_ = false;
  unstatedPassed_ = false;
}

// A broker that refuses the TLS handshake sends its alert and hangs up; at
// times the hang-up overtakes the alert, and the attempt fails with no
// reason (a reset, a protocol error). Right after a stated refusal such a
// failure is most likely the same refusal: it is told only when the next
// attempt fails without a reason too, so that the reason stands.
void MqttLink::TellProblem(const std::string& fallback, bool stated) {
  if (stopping_) return;
  std::lock_guard lock(mutex_);
  if (attemptTold_) return;
  attemptTold_ = true;
  stated = stated || !attemptError_.empty();
  if (!stated && refusalStated_ && !unstatedPassed_) {
    unstatedPassed_ = true;
    return;
  }
  refusalStated_ = stated;
  unstatedPassed_ = false;
  std::string problem = attemptError_.empty() ? fallback : attemptError_;
  if (problem.find("certificate verify failed") != std::string::npos) {
    problem += " (is the broker's certificate signed by the CA in ca_file " + broker_.caFile +
               ", and for the host name it is reached by?)";
  } else if (problem.find("alert") != std::string::npos) {
    // The broker ended the handshake: it wants a client certificate, or not this one.
    problem += broker_.certFile.empty()
                   ? " (does the broker require a client certificate? give cert_file and key_file)"
                   : " (does the broker trust the CA that signed cert_file " + broker_.certFile + "?)";
  }
  events_.push_back(LinkEvent{LinkEvent::kProblem, {}, std::move(problem)});
}

bool MqttLink::Publish(const Message& message, const std::string& correlationData, int* messageId) {
  if (!connected_) return false;
  mosquitto_property* properties = nullptr;
  if (!correlationData.empty()) {
    mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA, correlationData.data(),
                                  static_cast<std::uint16_t>(correlationData.size()));
  }
  const int result = mosquitto_publish_v5(client_, messageId, message.topic.c_str(),
                                          static_cast<int>(message.payload.size()), message.payload.data(), message.qos,
                                          message.retain, properties);
  mosquitto_property_free_all(&properties);
  if (result == MOSQ_ERR_SUCCESS) ++published_;
  return result == MOSQ_ERR_SUCCESS;
}

bool MqttLink::Subscribe(const std::string& pattern) {
  // Retain as published: a retained command keeps its flag on live delivery too, so it can be told apart.
  return mosquitto_subscribe_v5(client_, nullptr, pattern.c_str(), kSubscriptionQos, MQTT_SUB_OPT_RETAIN_AS_PUBLISHED,
                                nullptr) == MOSQ_ERR_SUCCESS;
}

// The farewell is queued before the disconnection, so it goes out first.
void MqttLink::Renew(const Message& farewell) {
  if (!connected_) return;
  Publish(farewell);
  renewing_ = true;
  mosquitto_disconnect_v5(client_, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
}

std::optional<LinkEvent> MqttLink::Poll() {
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
  if (!network_.joinable()) return;
  if (farewell && connected_) Publish(*farewell);
  {
    std::lock_guard lock(stopMutex_);
    stopping_ = true;
    mosquitto_disconnect_v5(client_, farewell ? MQTT_RC_NORMAL_DISCONNECTION : MQTT_RC_DISCONNECT_WITH_WILL_MSG,
                            nullptr);
  }
  stopRequested_.notify_all();
  network_.join();
  connected_ = false;
}

}  // namespace gateway
