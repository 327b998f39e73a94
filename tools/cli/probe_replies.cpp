/*
 * Feeds traced line bytes into two monitors, one per direction, which split them into frames and
 * hand each frame to OnFrame. OnFrame keeps, for each machine a frame names, the start times of
 * requests and the end times of valid replies. ProbeEnded stamps when a machine's probe finished,
 * and LateReplyMs times the replies that ended after that stamp. One mutex guards the monitors and
 * the per-machine map.
 */
#include "cli/probe_replies.h"

#include "hostlib/line_timing.h"
#include "sim/wire_frame.h"

namespace tool {
namespace {

// Both monitors get this do-nothing exchange callback, so only their frame callback matters here.
void NoExchange(const Exchange&) {}

}  // namespace

ProbeReplies::ProbeReplies(int timeoutMs, std::uint32_t baudRate)
    : sent_(timeoutMs, hostside::QuietGapMs(baudRate), NoExchange, [this](const LineBurst& frame) { OnFrame(frame); }),
      received_(timeoutMs, hostside::QuietGapMs(baudRate), NoExchange,
                [this](const LineBurst& frame) { OnFrame(frame); }) {}

hostside::TraceListener ProbeReplies::Listener() {
  return [this](const hostside::TracedBurst& burst) {
    std::lock_guard lock(mutex_);
    (burst.direction == hostside::Direction::kSent ? sent_ : received_).Receive(burst.bytes, burst.when);
  };
}

void ProbeReplies::OnFrame(const LineBurst& frame) {
  const bool request = frame.kind == LineBurst::Kind::kRequest;
  // Anything other than a request, or a reply with a valid checksum, is dropped, so a corrupt
  // reply never counts as heard.
  if (!request && (frame.kind != LineBurst::Kind::kReply || !sim::HasValidChecksum(frame.bytes))) return;
  Heard& heard = machines_[sim::GetWord(frame.bytes, sim::kMachineAt)];
  if (request) {
    heard.requests.push_back(frame.start);
  } else {
    heard.replies.push_back(frame.end);
  }
}

void ProbeReplies::ProbeEnded(int machine) {
  // The clock is read before locking, so time spent waiting for the lock does not make the stamp
  // later.
  const LineClock::time_point now = LineClock::now();
  std::lock_guard lock(mutex_);
  machines_[machine].probeEnded = now;
}

std::vector<double> ProbeReplies::LateReplyMs(int machine) const {
  std::lock_guard lock(mutex_);
  std::vector<double> late;
  const auto found = machines_.find(machine);
  if (found == machines_.end() || !found->second.probeEnded) return late;
  const Heard& heard = found->second;
  // A reply beyond the requests answers none of them: nothing to time it by.
  for (std::size_t k = 0; k < heard.replies.size() && k < heard.requests.size(); ++k) {
    if (heard.replies[k] <= *heard.probeEnded) continue;
    late.push_back(std::chrono::duration<double, std::milli>(heard.replies[k] - heard.requests[k]).count());
  }
  return late;
}

}  // namespace tool
