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
#include "session/address_text.h"

namespace gateway {

enum class TagType { kU16, kI16, kBit, kU32, kI32, kF32 };
enum class WordOrder { kHighFirst, kLowFirst };  // "hi-lo": the lower register holds the high word

struct Tag {
  std::string name;
  std::string addressText;
  hostside::Address address;
  TagType type = TagType::kU16;
  WordOrder wordOrder = WordOrder::kHighFirst;
  double scale = 1.0;
  double offset = 0.0;
  std::string unit;
  double deadband = 0.0;
  bool writable = false;
  std::size_t group = 0;  // index into Job::groups

  // Registers the tag spans: one, or two for the 32-bit types.
  int RegisterCount() const;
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

std::string TagTypeName(TagType type);
// A topic level may not hold these, nor be empty.
bool IsTopicLevel(const std::string& text);

}  // namespace gateway
