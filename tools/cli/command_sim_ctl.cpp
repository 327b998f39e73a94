// sim-ctl: one command to a running simulator's control socket, and its reply.
#include <nlohmann/json.hpp>

#include "cli/command.h"
#include "common/tool_error.h"
#include "sim/control_channel.h"

namespace tool {
namespace {

bool Accepted(const std::string& reply, bool json) {
  // Plain replies count as accepted when they are exactly "ok" or start with "ok "; "okay" is
  // refused.
  if (!json) return reply == "ok" || reply.rfind("ok ", 0) == 0;
  // Parsing without exceptions means that text which is not JSON, or an object with no true "ok"
  // field, counts as refused rather than throwing.
  const nlohmann::json object = nlohmann::json::parse(reply, nullptr, false);
  return object.is_object() && object.value("ok", false);
}

}  // namespace

int RunSimCtl(CommandContext& context) {
  const std::optional<std::string> socket = context.args.Value("--socket");
  if (!socket) throw UsageError("--socket PATH is needed: the path torva-sim was started with as --control-socket");
  std::string command;
  // Positionals are joined with single spaces: set 1 0100 5 is sent as the line "set 1 0100 5".
  for (const std::string& word : context.args.positionals) command += (command.empty() ? "" : " ") + word;
  if (command.empty()) throw UsageError("no command to send (torva sim-ctl --socket PATH help lists them)");
  const bool json = context.args.Has("--json");
  std::vector<std::string> lines{command};
  // With --json, "json on" is sent first on the same connection, so two replies are expected and
  // the last one answers the command.
  if (json) lines.insert(lines.begin(), "json on");
  std::vector<std::string> replies;
  std::string error;
  if (!sim::SendControlLines(*socket, lines, &replies, &error)) throw ToolError(kExitNoLine, error);
  // A reply count that differs from the number of lines sent is treated like an unreachable
  // simulator, not as a refusal.
  if (replies.size() != lines.size()) {
    throw ToolError(kExitNoLine, "the simulator on " + *socket + " gave " + std::to_string(replies.size()) +
                                     " reply lines to " + std::to_string(lines.size()) + " commands");
  }
  const std::string& reply = replies.back();
  const bool accepted = Accepted(reply, json);
  // A JSON reply is printed even when refused, so a script sees it; the exit status still reports
  // the refusal.
  if (accepted || json) {
    context.out << reply << '\n';
  } else {
    // For "err unknown" only "unknown" is shown; a reply with no space yields npos, and npos + 1
    // wraps to 0, so the whole reply is shown.
    context.Complain("the simulator refused '" + command + "': " + reply.substr(reply.find(' ') + 1));
  }
  return accepted ? kExitOk : kExitFailed;
}

}  // namespace tool
