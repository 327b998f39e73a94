// history: a tag's readings as the gateway's store keeps them, read from its
// state folder (or the job file that names it) while the gateway runs or not.
#include <filesystem>
#include <memory>
#include <string>

#include "cli/command.h"
#include "common/tool_error.h"
#include "gateway/job.h"
#include "gateway/render/documents.h"
#include "gateway/store/history.h"
#include "helpers/line_text.h"

namespace tool {
namespace {

// A job file names its state folder; anything else is the folder itself.
std::string StateFolderOf(const std::string& place) {
  if (std::filesystem::is_directory(place)) return place;
  try {
    return gateway::ReadJobFile(place).store.folder;
  } catch (const gateway::JobError& error) {
    throw UsageError(error.what());
  }
}

Record RecordOf(const gateway::HistoryPoint& point) {
  return Record{
      TextField("ts", helpers::IsoUtc(point.at)),
      NumberFieldText("value", point.value ? gateway::NumberJson(*point.value).dump() : ""),
      TextField("error", point.error),
  };
}

}  // namespace

int RunHistory(CommandContext& context) {
  if (context.args.positionals.size() != 1) {
    throw UsageError("history takes one state folder or job file: torva history JOB.toml --tag NAME");
  }
  const std::optional<std::string> tag = context.args.Value("--tag");
  if (!tag) throw UsageError("--tag NAME is needed: the tag whose readings to show");
  std::string error;
  const std::optional<gateway::HistoryRange> range =
      gateway::ReadHistoryRange(context.args.Value("--from").value_or(""), context.args.Value("--to").value_or(""), &error);
  if (!range) throw UsageError(error);
  const std::string folder = StateFolderOf(context.args.positionals.front());
  const std::unique_ptr<gateway::Store> store = gateway::Store::Open(folder, gateway::Store::Access::kReadOnly, &error);
  if (!store) throw ToolError(kExitNoLine, error);
  const std::vector<gateway::HistoryPoint> points = store->History(*tag, range->from, range->to, gateway::kMostHistoryPoints);
  if (!store->problem().empty()) throw ToolError(kExitNoLine, store->problem());
  auto writer = context.Writer(TableLayout::kColumns);
  for (const gateway::HistoryPoint& point : points) writer->Write(RecordOf(point));
  writer->Finish();
  if (points.empty() && context.format == Format::kTable) context.out << "no readings of " << *tag << " in that range\n";
  return kExitOk;
}

}  // namespace tool
