// Any bytes as a command from the broker, on the command topic and on a
// tag's set topic: each is answered, with a code and a reason when refused,
// and only a writable tag with a value that fits it is ever written.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gateway/core/command.h"
#include "gateway/job.h"
#include "hostlib/tag_value.h"

namespace {

constexpr char kJob[] = R"([line]
name = "fuzz"
[[group]]
interval_ms = 100
  [[group.tag]]
  name = "speed"
  address = "010120"
  writable = true
  [[group.tag]]
  name = "total"
  address = "010128"
  type = "i32"
  scale = 0.5
  writable = true
  [[group.tag]]
  name = "ratio"
  address = "020000"
  type = "f32"
  word_order = "lo-hi"
  writable = true
  [[group.tag]]
  name = "door"
  address = "01012103"
)";

const gateway::Job& TheJob() {
  static const gateway::Job job = gateway::ReadJobText(kJob, "fuzz.toml");
  return job;
}

void Check(const gateway::CommandReading& reading) {
  if (reading.command) {
    const gateway::WriteCommand& command = *reading.command;
    if (command.tag == nullptr || !command.tag->writable || !reading.code.empty()) __builtin_trap();
    if (hostside::EncodeTag(*command.tag, command.value).words.empty()) __builtin_trap();
  } else if (reading.code.empty() || reading.error.empty()) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  Check(gateway::ReadCommand(TheJob(), payload));
  Check(gateway::ReadSetValue(TheJob(), "speed", payload));
  Check(gateway::ReadSetValue(TheJob(), "door", payload));
  return 0;
}
