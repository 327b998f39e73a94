// Writes that reach the gateway, from the broker or the web view: a bare
// value on a tag's set topic, or a JSON command {"id", "tag" or "address",
// "value", "verify"}. Both are bounded alike and take a value written alike
// (a JSON number). Every field is checked before anything goes on the line;
// only tags marked writable are written.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/job.h"
#include "hostlib/driver_session.h"

namespace gateway {

inline constexpr std::size_t kLargestCommand = 4096;  // bytes of a payload

struct WriteCommand {
  std::string id;  // empty for a set topic's bare value
  const Tag* tag = nullptr;
  double value = 0;
  bool verify = false;
};

struct CommandReading {
  std::optional<WriteCommand> command;
  std::string id;     // as far as it could be read, for the error's acknowledgement
  std::string code;   // "bad-request", "unknown-tag", "not-writable", "out-of-range"
  std::string error;  // what is wrong, for people
};

// `fallbackId` stands for an id the command leaves out; without one, the id is required.
CommandReading ReadCommand(const Job& job, std::string_view payload, const std::string& fallbackId = "");
CommandReading ReadSetValue(const Job& job, const std::string& tagName, std::string_view payload);

// What a command came to.
struct Acknowledgement {
  std::string id;
  bool ok = false;
  std::string code;   // "ok", the line's outcome, or the refusal's code
  std::string error;  // a refused command's reason
  // A command that went to the line:
  const Tag* tag = nullptr;
  double value = 0;
  bool mayHaveReached = false;                    // failed after its values may have gone out
  std::optional<std::optional<double>> readBack;  // when read back: the value, or none when that failed too
  std::optional<double> latencyMs;

  bool Refused() const { return tag == nullptr; }
};

Acknowledgement Refusal(const CommandReading& reading);
Acknowledgement Refusal(std::string code, std::string error);

// The acknowledgements of the ids answered lately: a command repeated with
// such an id is answered again with its first acknowledgement, and not
// carried out again.
class AnsweredCommands {
 public:
  explicit AnsweredCommands(std::size_t capacity = 1024) : capacity_(capacity) {}
  const Acknowledgement* Find(const std::string& id) const;
  void Remember(const Acknowledgement& ack);

 private:
  std::size_t capacity_;
  std::deque<std::string> order_;
  std::map<std::string, Acknowledgement> answers_;
};

}  // namespace gateway
