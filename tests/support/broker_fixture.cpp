/*
 * Stands up a mosquitto broker for the tests and an MQTT 5 client that records what it receives.
 * The Broker constructor picks two loopback ports and writes a configuration, plus certificates or
 * a password file when asked, into a fresh temporary directory. Start then launches mosquitto as a
 * child and polls both ports until they accept; Stop and the destructor end that child, and the
 * destructor also deletes the directory. Subscriber's message callback runs on the library's loop
 * thread, appends each message under a mutex and wakes WaitFor, which scans from a caller-given
 * index.
 */
#include "support/broker_fixture.h"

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
#include <tuple>
#include <utility>
#include <thread>

#include "support/child_process.h"
#include "support/eventually.h"

namespace {

// Two ports the kernel hands out now, on loopback; both are held while the
// second is asked for, so that they differ.
std::pair<int, int> FreeLoopbackPorts() {
  int probes[2];
  int ports[2];
  for (int i = 0; i < 2; ++i) {
    probes[i] = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding to port 0 lets the kernel choose a free ephemeral port, which getsockname then
    // reports.
    if (bind(probes[i], reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(probes[i], reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("no free loopback port");
    }
    ports[i] = ntohs(address.sin_port);
  }
  // Both probes are closed before returning so mosquitto can bind the ports itself.
  close(probes[0]);
  close(probes[1]);
  return {ports[0], ports[1]};
}

void RunQuietly(const std::string& command) {
  // Output is discarded, so only the exit status tells success; any nonzero status throws.
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("the broker's files cannot be made: " + command);
  }
}

// A completed TCP connect means a listener is up on the port; the socket is closed at once.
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

// Built once as a function-local static in Subscriber's constructor, so mosquitto_lib_init runs a
// single time before any client is made.
struct Library {
  Library() { mosquitto_lib_init(); }
};

}  // namespace

Broker::Broker(const Guard& guard) {
  // mkdtemp replaces the trailing XXXXXX in place, so the buffer must be writable and is then
  // copied.
  char directory[] = "/tmp/torva-broker-XXXXXX";
  if (mkdtemp(directory) == nullptr) throw std::runtime_error("no directory for the broker");
  directory_ = directory;
  // Run as root, mosquitto drops to its own user: its files must be its to use.
  chmod(directory, 0777);
  std::tie(port_, guardedPort_) = FreeLoopbackPorts();
  std::ofstream config(directory_ + "/mosquitto.conf");
  // With per_listener_settings true, each security line applies to the listener declared before
  // it, so the TLS and authentication lines below must follow the second listener line to guard
  // only that port.
  config << "per_listener_settings true\n"
         << "persistence true\n"
         << "persistence_location " << directory_ << "/\n"
         << "log_dest none\n"
         << "listener " << port_ << " 127.0.0.1\n"
         << "allow_anonymous true\n"
         << "listener " << guardedPort_ << " 127.0.0.1\n";
  if (guard.tls) {
    MakeCertificates();
    config << "cafile " << caFile() << "\ncertfile " << directory_ << "/server.pem\nkeyfile " << directory_
           << "/server.key\n";
    if (guard.clientCertificates) config << "require_certificate true\n";
  }
  // With no user given, the guarded listener is as open as the plain one, apart from any TLS.
  if (guard.user.empty()) {
    config << "allow_anonymous true\n";
  } else {
    MakePasswordFile(guard);
    config << "allow_anonymous false\npassword_file " << directory_ << "/passwords\n";
  }
  // Closed, and so flushed, before Start so mosquitto reads a complete file; 0644 lets the
  // broker's own user read it.
  config.close();
  chmod((directory_ + "/mosquitto.conf").c_str(), 0644);
  Start();
}

// An unencrypted P-256 key with -nodes, so no passphrase is asked for.
constexpr char kNewKey[] = "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";

// A CA, a server certificate it signs for 127.0.0.1, a client certificate it
// signs, and a stranger CA that signs a client certificate of its own;
// throwaway keys, readable by all.
void Broker::MakeCertificates() const {
  const std::string at = directory_ + "/";
  RunQuietly(std::string(kNewKey) + "-x509 -days 2 -subj /CN=torva-test-ca -keyout " + at + "ca.key -out " + caFile());
  RunQuietly(std::string(kNewKey) + "-x509 -days 2 -subj /CN=torva-stranger-ca -keyout " + at +
             "stranger-ca.key -out " + strangerCaFile());
  MakeSignedCertificate("server", "ca", "/CN=127.0.0.1", "subjectAltName=IP:127.0.0.1,DNS:localhost");
  MakeSignedCertificate("client", "ca", "/CN=torva-gateway", "extendedKeyUsage=clientAuth");
  MakeSignedCertificate("stranger-client", "stranger-ca", "/CN=torva-gateway", "extendedKeyUsage=clientAuth");
  // Keys are made world-readable so mosquitto can read them after dropping privileges.
  RunQuietly("chmod 644 " + at + "*.key " + at + "*.pem");
}

// `name`.pem and `name`.key, signed by the CA `authority`.pem and .key.
void Broker::MakeSignedCertificate(const std::string& name, const std::string& authority, const std::string& subject,
                                   const std::string& extensions) const {
  const std::string at = directory_ + "/";
  // First a key and signing request, then the extensions file that the signing step below applies.
  RunQuietly(std::string(kNewKey) + "-subj " + subject + " -keyout " + at + name + ".key -out " + at + name + ".csr");
  std::ofstream(at + name + ".ext") << extensions << "\n";
  // -CAcreateserial writes a serial file next to the CA's files when none exists, so the same CA
  // can sign again.
  RunQuietly("openssl x509 -req -days 2 -in " + at + name + ".csr -CA " + at + authority + ".pem -CAkey " + at +
             authority + ".key -CAcreateserial -extfile " + at + name + ".ext -out " + at + name + ".pem");
}

void Broker::MakePasswordFile(const Guard& guard) const {
  const std::string file = directory_ + "/passwords";
  // -c creates the file afresh and -b takes the password from the command line.
  RunQuietly("mosquitto_passwd -b -c " + file + " '" + guard.user + "' '" + guard.password + "'");
  chmod(file.c_str(), 0644);
}

Broker::~Broker() {
  Stop();
  // Stop runs first so the directory is not removed while mosquitto still uses its files.
  std::system(("rm -rf " + directory_).c_str());
}

// Started again on its ports, mosquitto may find one taken a moment by a
// client's outgoing socket (the system hands out free ports alike); it then
// ends at once, and is started again. A launch that neither comes up nor ends
// is ended before the next: left running, it would keep the tests' output open
// after they end, and whoever waits for that output would wait for ever.
void Broker::Start() {
  const auto ready = [this] { return Accepts(port_) && Accepts(guardedPort_); };
  const test_support::ChildCommand mosquitto{"/usr/sbin/mosquitto", {"-c", directory_ + "/mosquitto.conf"}};
  // The loop also ends as soon as both ports accept, so a broker already up is not started again.
  for (int launch = 0; launch < 5 && !ready(); ++launch) {
    Stop();
    pid_ = test_support::StartChild(mosquitto);
    const auto endedOrReady = [this, &ready] {
      // waitpid returns the pid only once the child has ended, reaping it; until then readiness
      // decides.
      if (waitpid(pid_, nullptr, WNOHANG) != pid_) return ready();
      pid_ = -1;  // it ended: start it again
      return true;
    };
    // The result is not needed: the loop condition checks readiness again.
    test_support::Eventually(endedOrReady, std::chrono::seconds(5), std::chrono::milliseconds(10));
  }
  if (!ready()) {
    Stop();
    throw std::runtime_error("mosquitto does not accept connections: is it installed?");
  }
}

void Broker::Stop() {
  // A pid of -1 marks no running child, so calling Stop twice, or after the child ended, does
  // nothing.
  if (pid_ <= 0) return;
  test_support::EndChild(pid_, SIGTERM);
  pid_ = -1;
}

Subscriber::Subscriber(int port, const std::string& pattern, const std::string& clientId) {
  static Library library;
  // clean_session false asks the broker to keep the session, and `this` becomes the userdata that
  // OnMessage receives as `self`.
  client_ = mosquitto_new(clientId.c_str(), false, this);
  mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_message_v5_callback_set(client_, &Subscriber::OnMessage);
  mosquitto_reconnect_delay_set(client_, 1, 1, false);
  // A keepalive of 30 seconds; a failed first connect throws rather than waiting for the reconnect
  // delay.
  if (mosquitto_connect(client_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) {
    throw std::runtime_error("the subscriber cannot connect");
  }
  mosquitto_subscribe(client_, nullptr, pattern.c_str(), 1);
  mosquitto_loop_start(client_);
}

Subscriber::~Subscriber() {
  mosquitto_disconnect(client_);
  // false lets the loop thread end on its own after the disconnect instead of being cut off; only
  // then is the client destroyed.
  mosquitto_loop_stop(client_, false);
  mosquitto_destroy(client_);
}

void Subscriber::OnMessage(mosquitto*, void* self, const mosquitto_message* message, const mqtt5__property* props) {
  auto* subscriber = static_cast<Subscriber*>(self);
  Received received{message->topic,
                    std::string(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen)),
                    message->retain, "", std::chrono::steady_clock::now()};
  void* correlation = nullptr;
  std::uint16_t length = 0;
  // When present, the correlation data comes back as a malloc'd copy that this code must free.
  if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA,
                                     &correlation, &length, false) != nullptr) {
    received.correlationData.assign(static_cast<const char*>(correlation), length);
    std::free(correlation);
  }
  // The callback runs on the loop thread, so the list is changed only under the mutex that WaitFor
  // and Messages also take.
  std::lock_guard lock(subscriber->mutex_);
  subscriber->messages_.push_back(std::move(received));
  subscriber->arrived_.notify_all();
}

bool Subscriber::WaitFor(const std::function<bool(const Received&)>& match, std::chrono::milliseconds timeout,
                         std::size_t from, Received* found) {
  std::unique_lock lock(mutex_);
  // Kept outside the predicate so each wakeup resumes where the last scan stopped, testing each
  // message only once; e.g. with from 2 and four messages, indexes 2 and 3 are tested first.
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
  return messages_;
}

void Subscriber::Publish(const std::string& topic, const std::string& payload, bool retain,
                         const std::string& responseTopic, const std::string& correlationData) {
  mosquitto_property* properties = nullptr;
  if (!responseTopic.empty()) mosquitto_property_add_string(&properties, MQTT_PROP_RESPONSE_TOPIC, responseTopic.c_str());
  if (!correlationData.empty()) {
    mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA, correlationData.data(),
                                  static_cast<std::uint16_t>(correlationData.size()));
  }
  mosquitto_publish_v5(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain,
                       properties);
  // The property list is freed after the publish call, whether or not any property was added.
  mosquitto_property_free_all(&properties);
}
