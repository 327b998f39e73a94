#include "common/tool_error.h"
#include "monitor/listen_port.h"

namespace tool {

// Opening a COM port sets its DCB, modem lines included, so a listen-only
// open needs more care than Windows gives here.
std::unique_ptr<ListenPort> OpenListenPort(const std::string&, const hostside::LineParameters&) {
  throw ToolError(kExitUsage, "monitor is not available on Windows yet: opening a COM port there sets its modem "
                              "lines, which a listener must leave as they are");
}

}  // namespace tool
