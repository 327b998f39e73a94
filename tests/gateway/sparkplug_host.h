// An independent Sparkplug B host application for the gateway's tests:
// tests/sparkplug/host.js, on the Eclipse Tahu payload codec, run by Node.js
// as a process of its own. It decodes every message of the namespace, checks
// each against the session rules (seq, bdSeq, aliases, data types, births
// before data), and sends the commands it is given.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class SparkplugHost {
 public:
  // Connects to the broker on `port` and waits until it listens; `hostId`
  // names it for its STATE messages.
  SparkplugHost(int port, const std::string& group, const std::string& node, const std::string& hostId = "");
  ~SparkplugHost();
  SparkplugHost(const SparkplugHost&) = delete;
  SparkplugHost& operator=(const SparkplugHost&) = delete;

  bool ready() const { return ready_; }
  // A command as host.js takes it.
  void Send(const nlohmann::json& command);

  // Waits up to `timeout` for a message that `match` accepts, the first one
  // since `from` (an index into the messages).
  std::optional<nlohmann::json> WaitFor(const std::function<bool(const nlohmann::json&)>& match,
                                        std::chrono::milliseconds timeout, std::size_t from = 0);
  // Messages decoded so far ("topic", "type", "device", "payload"), in order.
  std::vector<nlohmann::json> Messages();
  // Where the gateway broke the session rules, so far.
  std::vector<std::string> Violations();

 private:
  void Read(int from);

  pid_t pid_ = -1;
  int input_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<nlohmann::json> messages_;
  std::vector<std::string> violations_;
  bool ready_ = false;
};

// A message of `type` ("NBIRTH", "DDATA", ...), of `device` when given.
std::function<bool(const nlohmann::json&)> OfType(const std::string& type, const std::string& device = "");
// The metric named `name` of a birth, or none.
std::optional<nlohmann::json> MetricNamed(const nlohmann::json& message, const std::string& name);
