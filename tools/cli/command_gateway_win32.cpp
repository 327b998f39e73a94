// gateway and history: the MQTT gateway and its store stand on Linux
// libraries (libmosquitto, toml++, libsqlite3).
#include "cli/command.h"
#include "common/tool_error.h"

namespace tool {

int RunGateway(CommandContext&) {
  throw ToolError(kExitUsage, "the gateway runs on Linux: run torva gateway on the line's Linux PC");
}

int RunHistory(CommandContext&) {
  throw ToolError(kExitUsage, "the gateway's history is kept on Linux: run torva history on the line's Linux PC");
}

}  // namespace tool
