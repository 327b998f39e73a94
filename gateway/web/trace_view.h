// What the web view shows beyond the gateway's own state: the line's bytes,
// traced and decoded.
#pragma once

#include "gateway/line_view.h"
#include "hostlib/trace_log.h"

namespace gateway::web {

// A listener that puts each traced burst on `view`: time, direction, bytes,
// the frames decoded, and the note on a request sent after no reply.
hostside::TraceListener ShowTraceOn(LineView& view);

}  // namespace gateway::web
