// Any bytes as a Sparkplug message from the broker to the line's edge node:
// the first byte picks the topic (the primary host's STATE, the node's NCMD,
// a DCMD of a device it has, of one it has not), the rest is the payload.
// Nothing crashes; a refused command asks for no write; every write asked for
// is a command the gateway's own reading takes, of a writable tag; a payload
// that decodes encodes to bytes that decode and encode to the same bytes
// (compared as bytes, since a float may be NaN).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_job.h"
#include "gateway/core/write_command.h"
#include "gateway/core/line_state.h"
#include "gateway/job.h"
#include "gateway/sparkplug/edge_node.h"
#include "gateway/sparkplug/payload.h"

namespace {

const char* const kTopics[] = {"spBv1.0/STATE/scada", "spBv1.0/plant/NCMD/fuzz", "spBv1.0/plant/DCMD/fuzz/m01",
                               "spBv1.0/plant/DCMD/fuzz/m02", "spBv1.0/plant/DCMD/fuzz/m99"};

// Connected, keeping nothing it is handed.
class NoBroker final : public gateway::BrokerLink {
 public:
  bool connected() const override { return true; }
  bool Publish(const gateway::Message&, const std::string&, int*) override { return true; }
  bool Subscribe(const std::string&) override { return true; }
  void Renew(const gateway::Message&) override {}
  std::optional<gateway::LinkEvent> Poll() override { return std::nullopt; }
  std::uint64_t published() const override { return 0; }
};

const gateway::Job& TheJob() {
  static const gateway::Job job = gateway::ReadJobText(
      std::string(kFuzzJob) + "[sparkplug]\ngroup_id = \"plant\"\nprimary_host_id = \"scada\"\n", "fuzz.toml");
  return job;
}

void CheckRoundTrip(const std::uint8_t* data, std::size_t size) {
  const std::optional<gateway::sparkplug::Payload> payload = gateway::sparkplug::Decode({data, size});
  if (!payload) return;
  const std::vector<std::uint8_t> bytes = gateway::sparkplug::Encode(*payload);
  const std::optional<gateway::sparkplug::Payload> again = gateway::sparkplug::Decode(bytes);
  if (!again || gateway::sparkplug::Encode(*again) != bytes) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  NoBroker broker;
  const gateway::LineState state = gateway::InitialState(TheJob(), 100);
  gateway::sparkplug::EdgeNode node(TheJob(), broker, gateway::LineFacts{});
  const auto now = gateway::SystemClock::now();
  node.Connected(0, state, now);
  gateway::Incoming message;
  message.topic = kTopics[data[0] % std::size(kTopics)];
  message.payload.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  const gateway::sparkplug::CommandTaken taken = node.Take(message, state, now);
  if (!taken.refusal.empty() && !taken.writes.empty()) __builtin_trap();
  for (const gateway::WriteRequest& write : taken.writes) {
    const gateway::CommandReading reading = gateway::ReadCommand(TheJob(), write.payload);
    if (!reading.command || !reading.command->tag->writable) __builtin_trap();
  }
  CheckRoundTrip(data + 1, size - 1);
  return 0;
}
