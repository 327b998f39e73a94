// A gateway's job file: the line it polls, the broker it publishes to, and
// the tags it serves, grouped by poll interval. Read from TOML; a bad file is
// refused with "file:line:column: what is wrong".
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/torva.h"
#include "hostlib/address_text.h"
#include "hostlib/value_types.h"

namespace gateway {

struct Tag {
  std::string name;
  std::string addressText;
  hostside::Address address;  // a bit address makes a bit tag, 0 or 1
  hostside::ValueType type = hostside::ValueType::kU16;
  hostside::WordOrder wordOrder = hostside::WordOrder::kHighFirst;
  hostside::Scaling scaling;
  std::string unit;
  double deadband = 0.0;
  bool writable = false;
  std::size_t group = 0;  // index into Job::groups

  bool IsBit() const { return address.form == hostside::AddressForm::kBit; }
  // Registers the tag spans: one, or two for the 32-bit types.
  int RegisterCount() const { return hostside::RegistersOf(type); }
  // "bit", or the value type's name.
  std::string TypeName() const;
};

struct PollGroup {
  std::string name;
  int intervalMs = 1000;
};

struct LineConfig {
  std::string name;
  std::string port;  // empty: the built-in simulated line
  LineSettings settings{19200, 8, 0, 0};
  std::optional<int> timeoutMs;  // derived from the baud rate when absent
  int probeIntervalMs = 10000;   // a disabled machine is tried again this often
};

struct BrokerConfig {
  std::string host = "127.0.0.1";
  int port = 1883;
  std::string clientId;  // "torva-{line}" when absent
  std::string username;
  std::string password;
  std::string caFile;  // TLS when given
  std::string prefix = "torva";
  int keepaliveSeconds = 30;
};

struct PublishConfig {
  int heartbeatMs = 30000;
  int metricsMs = 5000;
  std::size_t bufferMessages = 10000;
  std::size_t bufferBytes = 8 * 1024 * 1024;
};

struct Job {
  LineConfig line;
  BrokerConfig broker;
  PublishConfig publish;
  std::vector<PollGroup> groups;
  std::vector<Tag> tags;

  const Tag* FindTag(const std::string& name) const;
};

// "file:line:column: what is wrong", or "file: what is wrong" where no place is known.
class JobError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Job ReadJobFile(const std::string& path);
// The same from text; `sourceName` stands for the file in messages.
Job ReadJobText(const std::string& text, const std::string& sourceName);

// A topic level may not hold these, nor be empty.
bool IsTopicLevel(const std::string& text);

}  // namespace gateway
