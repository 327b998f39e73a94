// Writes that reach the gateway from the broker: a bare value on a tag's set
// topic, or a JSON command {"id", "tag" or "address", "value", "verify"}.
// Every field is checked before anything goes on the line; only tags marked
// writable are written.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "gateway/job.h"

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

CommandReading ReadCommand(const Job& job, std::string_view payload);
CommandReading ReadSetValue(const Job& job, const std::string& tagName, std::string_view payload);

// Ids seen lately: a command repeated with an id already answered is not
// carried out again.
class RecentIds {
 public:
  explicit RecentIds(std::size_t capacity = 1024) : capacity_(capacity) {}
  // True the first time `id` is seen.
  bool Remember(const std::string& id);

 private:
  std::size_t capacity_;
  std::deque<std::string> order_;
  std::set<std::string> ids_;
};

}  // namespace gateway
