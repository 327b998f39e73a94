// read: registers, status words and communication flags, once.
#include "cli/readings.h"
#include "common/tool_error.h"
#include "output/interrupt.h"

namespace tool {

int RunRead(CommandContext& context) {
  if (context.args.positionals.empty()) throw UsageError("read needs at least one address");
  bool allAccepted = true;
  // Every address is read by the grammar before anything goes on the line.
  const std::vector<Target> targets = ResolveAllForRead(context, context.args.positionals, &allAccepted);
  if (targets.empty()) return kExitFailed;
  LineSession& session = context.workspace.session();
  NoticeOnInterrupt(StopNotice(FactsOf(context, session), 1));
  auto writer = context.LineWriter(TableLayout::kColumns, session);
  const bool allRead = ReadAndShow(context, session, targets, *writer);
  writer->Finish();
  if (Interrupted() && !context.inShell) return InterruptedExitStatus();
  return allAccepted && allRead ? kExitOk : kExitFailed;
}

}  // namespace tool
