/*
 * Turns each traced burst into one row of the view's trace: UTC time, TX or RX, the bytes in hex,
 * the decoded frames and the note.
 */
#include "gateway/web/trace_view.h"

#include "helpers/line_text.h"

namespace gateway::web {

hostside::TraceListener ShowTraceOn(LineView& view) {
  // The lambda holds `view` by reference, so the LineView must outlive every use of the listener.
  return [&view](const hostside::TracedBurst& burst) {
    // A note that opens with ", " loses those two characters, so ", retried" shows as "retried".
    std::string note = burst.note.starts_with(", ") ? burst.note.substr(2) : burst.note;
    view.AddTrace({{"ts", helpers::IsoUtc(burst.when, helpers::kTraceFractionDigits)},
                   {"dir", burst.direction == hostside::Direction::kSent ? "TX" : "RX"},
                   {"hex", helpers::HexBytes(burst.bytes)},
                   {"frames", burst.frames},
                   {"note", std::move(note)}});
  };
}

}  // namespace gateway::web
