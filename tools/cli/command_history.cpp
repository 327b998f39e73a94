// history: a tag's readings as the gateway's store keeps them, read from its
// state folder (or the job file that names it) while the gateway runs or not.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "common/tool_error.h"
#include "gateway/job.h"
#include "gateway/render/documents.h"
#include "gateway/store/history.h"
#include "helpers/closest_word.h"
#include "helpers/line_text.h"

namespace tool {
namespace {

// The store's place, and the job that names its tags when one was given.
struct HistorySource {
  std::string folder;
  std::optional<gateway::Job> job;
};

gateway::Job ReadJob(const std::string& path) {
  try {
    return gateway::ReadJobFile(path);
  } catch (const gateway::JobError& error) {
    throw ToolError(kExitUsage, error.what());  // the job is at fault, not the command line
  }
}

bool HoldsStore(const std::string& folder) { return std::filesystem::exists(std::filesystem::path(folder) / "gateway.db"); }

// The job's own state folder, else the one the service of its name keeps;
// where neither holds a store, where to look and how.
std::string StoreFolderOfJob(const std::string& jobPath, const gateway::Job& job) {
  if (HoldsStore(job.store.folder)) return job.store.folder;
  const std::optional<gateway::ServiceState> service = gateway::ServiceStateOf(jobPath);
  if (service && HoldsStore(service->folder)) return service->folder;
  std::string where = job.store.folder + " (the job's state folder)";
  if (service) where += " nor in " + service->folder + " (where the service " + service->unit + " keeps it)";
  throw ToolError(kExitNoLine, "no store of " + jobPath + " in " + where +
                                   ": name the folder the gateway was given with --state: torva history " + jobPath +
                                   " --state FOLDER --tag NAME");
}

// A job file names its state folder; anything else is the folder itself.
HistorySource SourceOf(const std::string& place, const std::optional<std::string>& state) {
  if (std::filesystem::is_directory(place)) return HistorySource{place, std::nullopt};
  gateway::Job job = ReadJob(place);
  const std::string folder = state ? *state : StoreFolderOfJob(place, job);
  return HistorySource{folder, std::move(job)};
}

// A tag the job lacks, or the store has no readings of, is a mistyped one.
void RefuseUnknownTag(const std::string& tag, const HistorySource& source, gateway::Store& store) {
  if (source.job) {
    if (source.job->FindTag(tag) != nullptr) return;
    std::vector<std::string> names;
    for (const gateway::Tag& known : source.job->tags) names.push_back(known.name);
    throw ToolError(kExitUsage, "the job has no tag \"" + tag + "\"" + helpers::DidYouMean(tag, names));
  }
  const std::vector<std::string> names = store.HistoryTags();
  if (std::find(names.begin(), names.end(), tag) != names.end()) return;
  throw ToolError(kExitUsage, "the store in " + source.folder + " has no readings of \"" + tag + "\"" +
                                  helpers::DidYouMean(tag, names));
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
  const HistorySource source = SourceOf(context.args.positionals.front(), context.args.Value("--state"));
  const std::unique_ptr<gateway::Store> store = gateway::Store::Open(source.folder, gateway::Store::Access::kReadOnly, &error);
  if (!store) throw ToolError(kExitNoLine, error);
  RefuseUnknownTag(*tag, source, *store);
  const std::vector<gateway::HistoryPoint> points = store->History(*tag, range->from, range->to, gateway::kMostHistoryPoints);
  if (!store->problem().empty()) throw ToolError(kExitNoLine, store->problem());
  auto writer = context.Writer(TableLayout::kColumns);
  for (const gateway::HistoryPoint& point : points) writer->Write(RecordOf(point));
  writer->Finish();
  if (points.empty() && context.format == Format::kTable) context.out << "no readings of " << *tag << " in that range\n";
  return kExitOk;
}

}  // namespace tool
