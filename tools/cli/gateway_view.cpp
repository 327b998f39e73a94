#include "cli/gateway_view.h"

#include "common/line_text.h"

namespace tool {

TraceListener ShowTraceOn(gateway::LineView& view) {
  return [&view](const TracedBurst& burst) {
    std::string note = burst.note.starts_with(", ") ? burst.note.substr(2) : burst.note;
    view.AddTrace({{"ts", common::IsoUtc(burst.when, common::kTraceFractionDigits)},
                   {"dir", burst.direction == Direction::kSent ? "TX" : "RX"},
                   {"hex", common::HexBytes(burst.bytes)},
                   {"frames", burst.frames},
                   {"note", std::move(note)}});
  };
}

}  // namespace tool
