/*
 * Runs a private mosquitto broker for tests and an MQTT 5 client that records what it receives.
 * The Broker constructor makes a temporary folder, picks a free loopback port, writes the broker's
 * configuration there and calls Start. Start forks and execs mosquitto, then polls the port until
 * it accepts a connection; Stop sends SIGTERM and reaps the child, so the same broker can be
 * stopped and started again on the same port and folder. Each Subscriber runs libmosquitto's
 * network thread, where OnMessage appends to messages_ under mutex_ and wakes arrived_, on which
 * WaitFor blocks.
 */
#include "gateway/broker_fixture.h"

#include <arpa/inet.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace {

// A port the kernel hands out now, on loopback.
int FreeLoopbackPort() {
  // The port is left 0, so bind lets the kernel choose one, and getsockname reads back which one
  // it chose.
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(probe);
    throw std::runtime_error("no free loopback port");
  }
  close(probe);
  return ntohs(address.sin_port);
}

// Readiness check for Start: true once something listens on the port, since connect succeeds only
// then.
bool Accepts(int port) {
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(client);
  return connected;
}

// Held as a function-local static in the Subscriber constructor, so mosquitto_lib_init runs once,
// at the first Subscriber built.
struct Library {
  Library() { mosquitto_lib_init(); }
};

}  // namespace

Broker::Broker() {
  // mkdtemp rewrites the XXXXXX part of this array in place, which is why the array is copied only
  // after it succeeds.
  char directory[] = "/tmp/torva-broker-XXXXXX";
  if (mkdtemp(directory) == nullptr) throw std::runtime_error("no directory for the broker");
  directory_ = directory;
  // Run as root, mosquitto drops to its own user: its files must be its to use.
  chmod(directory, 0777);
  port_ = FreeLoopbackPort();
  // Persistence in the folder, which Stop and Start do not touch, keeps retained messages and kept
  // sessions across a restart of the broker.
  std::ofstream(directory_ + "/mosquitto.conf")
      << "listener " << port_ << " 127.0.0.1\n"
      << "allow_anonymous true\n"
      << "persistence true\n"
      << "persistence_location " << directory_ << "/\n"
      << "log_dest none\n";
  chmod((directory_ + "/mosquitto.conf").c_str(), 0644);
  Start();
}

Broker::~Broker() {
  Stop();
  // Runs after Stop has reaped mosquitto, so the broker no longer writes into the folder being
  // removed.
  std::system(("rm -rf " + directory_).c_str());
}

void Broker::Start() {
  pid_ = fork();
  if (pid_ == 0) {
    execl("/usr/sbin/mosquitto", "mosquitto", "-c", (directory_ + "/mosquitto.conf").c_str(), nullptr);
    // Reached only if execl fails; _exit keeps the child from going on to run the parent's test
    // code and destructors.
    _exit(127);
  }
  // At most 500 tries 10 ms apart, so about five seconds plus the time the connects take.
  for (int attempt = 0; attempt < 500 && !Accepts(port_); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!Accepts(port_)) throw std::runtime_error("mosquitto does not accept connections: is it installed?");
}

void Broker::Stop() {
  // pid_ is -1 after a Stop, so a second Stop does nothing.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Waiting for the child to end means the port is free again before a later Start.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

Subscriber::Subscriber(int port, const std::string& pattern, const std::string& clientId) {
  static Library library;
  // clean_session false: with the same client id the broker keeps the session and its
  // subscriptions while the client is away; `this` comes back as the callbacks' user data.
  client_ = mosquitto_new(clientId.c_str(), false, this);
  mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_message_v5_callback_set(client_, &Subscriber::OnMessage);
  mosquitto_reconnect_delay_set(client_, 1, 1, false);
  if (mosquitto_connect(client_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) {
    throw std::runtime_error("the subscriber cannot connect");
  }
  mosquitto_subscribe(client_, nullptr, pattern.c_str(), 1);
  // From here on OnMessage runs on libmosquitto's own thread, not the test's.
  mosquitto_loop_start(client_);
}

Subscriber::~Subscriber() {
  // Disconnect first so that loop_stop, called without force, sees its thread end rather than
  // waiting on a live connection.
  mosquitto_disconnect(client_);
  mosquitto_loop_stop(client_, false);
  mosquitto_destroy(client_);
}

void Subscriber::OnMessage(mosquitto*, void* self, const mosquitto_message* message, const mqtt5__property* props) {
  auto* subscriber = static_cast<Subscriber*>(self);
  Received received{message->topic,
                    std::string(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen)),
                    message->retain, ""};
  void* correlation = nullptr;
  std::uint16_t length = 0;
  // When the property is there, the call allocates a copy of the data into correlation, which is
  // freed below.
  if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA,
                                     &correlation, &length, false) != nullptr) {
    received.correlationData.assign(static_cast<const char*>(correlation), length);
    std::free(correlation);
  }
  std::lock_guard lock(subscriber->mutex_);
  subscriber->messages_.push_back(std::move(received));
  subscriber->arrived_.notify_all();
}

// `from` skips messages before a mark; `checked` carries across wake-ups, so each message is
// matched at most once per call. With a timeout of 0 ms the messages already there are checked
// once.
bool Subscriber::WaitFor(const std::function<bool(const Received&)>& match, std::chrono::milliseconds timeout,
                         std::size_t from, Received* found) {
  std::unique_lock lock(mutex_);
  std::size_t checked = from;
  return arrived_.wait_for(lock, timeout, [&] {
    for (; checked < messages_.size(); ++checked) {
      if (match(messages_[checked])) {
        if (found != nullptr) *found = messages_[checked];
        return true;
      }
    }
    return false;
  });
}

std::vector<Received> Subscriber::Messages() {
  std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, since the loop thread may append at any time.
  return messages_;
}

void Subscriber::Publish(const std::string& topic, const std::string& payload, bool retain,
                         const std::string& responseTopic, const std::string& correlationData) {
  // Properties are added only for non-empty values, so a plain publish carries none; the list is
  // freed after the call, QoS 1 either way.
  mosquitto_property* properties = nullptr;
  if (!responseTopic.empty()) mosquitto_property_add_string(&properties, MQTT_PROP_RESPONSE_TOPIC, responseTopic.c_str());
  if (!correlationData.empty()) {
    mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA, correlationData.data(),
                                  static_cast<std::uint16_t>(correlationData.size()));
  }
  mosquitto_publish_v5(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain,
                       properties);
  mosquitto_property_free_all(&properties);
}
