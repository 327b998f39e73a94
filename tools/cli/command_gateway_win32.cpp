// gateway: the MQTT gateway stands on Linux libraries (libmosquitto, toml++).
#include "cli/command.h"
#include "common/tool_error.h"

namespace tool {

int RunGateway(CommandContext&) {
  throw ToolError(kExitUsage, "the gateway runs on Linux: run torva gateway on the line's Linux PC");
}

}  // namespace tool
