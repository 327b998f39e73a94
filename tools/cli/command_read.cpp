// read: registers, status words and communication flags, once.
#include "cli/readings.h"
#include "common/tool_error.h"

namespace tool {

int RunRead(CommandContext& context) {
  if (context.args.positionals.empty()) throw UsageError("read needs at least one address");
  bool allAccepted = true;
  // Every address is read by the grammar before anything goes on the line.
  const std::vector<Target> targets = ResolveAllForRead(context, context.args.positionals, &allAccepted);
  if (targets.empty()) return kExitFailed;
  Session& session = context.workspace.session();
  auto writer = context.Writer(TableLayout::kColumns);
  const bool allRead = ReadAndShow(context, session, targets, *writer);
  writer->Finish();
  return allAccepted && allRead ? kExitOk : kExitFailed;
}

}  // namespace tool
