/*
 * Writes each burst to the stream as a hex line and, when decoded, one line per frame, and hands
 * it to the listener, all under one mutex so bursts from different threads never interleave.
 * SendingNote keeps lastSent_, sameRequests_ and repliedSinceSent_ to mark requests sent again
 * without a reply.
 */
#include "hostlib/trace_log.h"

#include <ostream>
#include <span>
#include <string>

#include <fmt/format.h>

#include "helpers/line_text.h"
#include "sim/frame_text.h"

namespace hostside {

std::string TraceLog::SendingNote(const std::vector<std::uint8_t>& sent) {
  const bool unanswered = !repliedSinceSent_;
  // Example: A sent, no reply, A again gives count 2 and "retry 1"; B instead gives count 1 and
  // the note about the request before.
  sameRequests_ = unanswered && sent == lastSent_ ? sameRequests_ + 1 : 1;
  lastSent_ = sent;
  repliedSinceSent_ = false;
  if (!unanswered) return "";
  return sameRequests_ > 1 ? fmt::format(", after no reply in time: retry {}", sameRequests_ - 1)
                           : ", after no reply in time to the request before";
}

// The burst's frames, and whether a request is sent again after no reply.
void TraceLog::Describe(TracedBurst& burst) {
  if (burst.direction == Direction::kSent) {
    burst.note = SendingNote(std::vector<std::uint8_t>(burst.bytes.begin(), burst.bytes.end()));
  } else {
    repliedSinceSent_ = true;
  }
  burst.frames = sim::DescribeFrames(burst.bytes);
}

void TraceLog::Record(Direction direction, std::chrono::system_clock::time_point when,
                      const std::uint8_t* bytes, std::size_t count) {
  // The span borrows the caller's bytes, so it stays valid only while Record runs, the listener's
  // call included.
  TracedBurst burst{direction, when, std::span<const std::uint8_t>(bytes, count), {}, {}};
  const char* name = direction == Direction::kSent ? "TX" : "RX";
  std::lock_guard lock(mutex_);
  if (decoded_ || listener_) Describe(burst);
  if (listener_) listener_(burst);
  if (out_ == nullptr) return;
  *out_ << helpers::TraceLine(when, name, burst.bytes) << '\n';
  if (decoded_) {
    const std::string stamp = helpers::IsoUtc(when, helpers::kTraceFractionDigits);
    for (const std::string& frame : burst.frames) *out_ << stamp << ' ' << name << " = " << frame << burst.note << '\n';
  }
  *out_ << std::flush;
}

}  // namespace hostside
