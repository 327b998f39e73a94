/*
 * Builds a listener that adds each traced burst to the line view as one row: an ISO UTC timestamp,
 * TX or RX, the bytes in hex, the decoded frames and the note.
 */
#include "cli/gateway_view.h"

#include "helpers/line_text.h"

namespace tool {

TraceListener ShowTraceOn(gateway::LineView& view) {
  return [&view](const TracedBurst& burst) {
    // A note that begins with ", " loses those two characters.
    std::string note = burst.note.starts_with(", ") ? burst.note.substr(2) : burst.note;
    view.AddTrace({{"ts", helpers::IsoUtc(burst.when, helpers::kTraceFractionDigits)},
                   {"dir", burst.direction == Direction::kSent ? "TX" : "RX"},
                   {"hex", helpers::HexBytes(burst.bytes)},
                   {"frames", burst.frames},
                   {"note", std::move(note)}});
  };
}

}  // namespace tool
