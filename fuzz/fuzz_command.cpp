// Any bytes as a command from the broker, on the command topic and on a
// tag's set topic: each is answered, with a code and a reason when refused,
// and only a writable tag with a value that fits it is ever written.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gateway/core/write_command.h"
#include "gateway/job.h"
#include "fuzz_job.h"
#include "hostlib/tag_value.h"

namespace {

const gateway::Job& TheJob() {
  static const gateway::Job job = gateway::ReadJobText(kFuzzJob, "fuzz.toml");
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
