/*
 * Writes each burst crossing the line as a raw TX or RX line and, when decoded output is on, one
 * more line per frame. A decoded request sent with no reply since the one before gets a note,
 * counted as a retry when it repeats that request byte for byte.
 */
#include "line/trace_log.h"

#include <ostream>
#include <span>
#include <string>

#include <fmt/format.h>

#include "sim/line_text.h"

namespace tool {

std::string TraceLog::SendingNote(const std::vector<std::uint8_t>& sent) {
  // For example, A sent with no reply and then A again gives "retry 1", and A once more gives
  // "retry 2". B after an unanswered A gives the note about the request before, and a request
  // after a reply gets no note.
  const bool unanswered = !repliedSinceSent_;
  sameRequests_ = unanswered && sent == lastSent_ ? sameRequests_ + 1 : 1;
  lastSent_ = sent;
  repliedSinceSent_ = false;
  if (!unanswered) return "";
  return sameRequests_ > 1 ? fmt::format(", after no reply in time: retry {}", sameRequests_ - 1)
                           : ", after no reply in time to the request before";
}

void TraceLog::Record(Direction direction, std::chrono::system_clock::time_point when,
                      const std::uint8_t* bytes, std::size_t count) {
  const std::span<const std::uint8_t> sent(bytes, count);
  const char* name = direction == Direction::kSent ? "TX" : "RX";
  // Held across the raw and decoded lines, so that one burst's lines stay together and the retry
  // state changes one call at a time.
  std::lock_guard lock(mutex_);
  out_ << sim::TraceLine(when, name, sent) << '\n';
  if (decoded_) {
    const std::string note =
        direction == Direction::kSent ? SendingNote(std::vector<std::uint8_t>(sent.begin(), sent.end())) : "";
    // Replies count only while decoded output is on; raw tracing alone keeps no retry state.
    if (direction == Direction::kReceived) repliedSinceSent_ = true;
    const std::string stamp = sim::IsoUtc(when, sim::kTraceFractionDigits);
    for (const std::string& frame : sim::DescribeFrames(sent)) out_ << stamp << ' ' << name << " = " << frame << note << '\n';
  }
  out_ << std::flush;
}

}  // namespace tool
