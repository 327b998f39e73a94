// What the gateway command shows on its web view beyond the gateway's own
// state: the line's bytes, traced and decoded.
#pragma once

#include "gateway/line_view.h"
#include "line/trace_log.h"

namespace tool {

// A listener that puts each traced burst on `view`: time, direction, bytes,
// the frames decoded, and the note on a request sent after no reply.
TraceListener ShowTraceOn(gateway::LineView& view);

}  // namespace tool
