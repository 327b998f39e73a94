// A real broker for the gateway's tests: Debian's mosquitto on a free
// loopback port with a configuration of its own, and a subscriber that keeps
// every message it receives. Asked for, a second listener on a port of its
// own speaks TLS with a certificate of a throwaway CA (and may require the
// client to show one that CA signed), or lets in one user with a password,
// or both.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

// The guarded listener; neither field set: there is none.
struct Guard {
  bool tls = false;
  std::string user;  // with `password`, the only one let in
  std::string password;
  bool clientCertificates = false;  // with `tls`: only clients showing a certificate of the CA are let in
};

class Broker {
 public:
  // Starts mosquitto and waits until it accepts connections. Its persistence
  // keeps sessions and queued messages across Stop() and Start().
  explicit Broker(const Guard& guard = {});
  ~Broker();
  void Stop();
  void Start();
  // Anonymous and plain: the tests' own clients.
  int port() const { return port_; }
  // The guarded listener.
  int guardedPort() const { return guardedPort_; }
  // The CA that signed the broker's certificate, and one that did not.
  std::string caFile() const { return directory_ + "/ca.pem"; }
  std::string strangerCaFile() const { return directory_ + "/stranger-ca.pem"; }
  // A client's certificate and key signed by the broker's CA, and by the stranger CA.
  std::string clientCertFile() const { return directory_ + "/client.pem"; }
  std::string clientKeyFile() const { return directory_ + "/client.key"; }
  std::string strangerClientCertFile() const { return directory_ + "/stranger-client.pem"; }
  std::string strangerClientKeyFile() const { return directory_ + "/stranger-client.key"; }

 private:
  void MakeCertificates() const;
  void MakeSignedCertificate(const std::string& name, const std::string& authority, const std::string& subject,
                             const std::string& extensions) const;
  void MakePasswordFile(const Guard& guard) const;

  std::string directory_;
  int port_ = 0;
  int guardedPort_ = 0;
  pid_t pid_ = -1;
};

struct Received {
  std::string topic;
  std::string payload;
  bool retained = false;
  std::string correlationData;
  std::chrono::steady_clock::time_point at;  // when it arrived
};

class Subscriber {
 public:
  // Connects under `clientId` with a session the broker keeps, and subscribes
  // to `pattern` with QoS 1.
  Subscriber(int port, const std::string& pattern, const std::string& clientId = "torva-test-subscriber");
  ~Subscriber();

  // Waits up to `timeout` for a message that `match` accepts; the first one
  // received since `from` (an index into the messages).
  bool WaitFor(const std::function<bool(const Received&)>& match, std::chrono::milliseconds timeout,
               std::size_t from = 0, Received* found = nullptr);
  std::vector<Received> Messages();
  // Publishes, MQTT 5, with a response topic and correlation data when given.
  void Publish(const std::string& topic, const std::string& payload, bool retain = false,
               const std::string& responseTopic = "", const std::string& correlationData = "");

 private:
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* message, const mqtt5__property* props);
  mosquitto* client_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Received> messages_;
};
