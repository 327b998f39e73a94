// gateway: a line's machines published to an MQTT broker, as the job file says.
#include <optional>
#include <string>

#include "cli/command.h"
#include "common/tool_error.h"
#include "gateway/service/gateway_service.h"
#include "helpers/stop_signals.h"

namespace tool {
namespace {

// A refused start is reported as a usage error; every other start failure takes kExitNoLine.
ExitStatus ExitStatusOf(const gateway::StartError& error) {
  return error.failure() == gateway::StartFailure::kRefused ? kExitUsage : kExitNoLine;
}

gateway::ServiceSettings SettingsOf(const Arguments& args) {
  // The command takes exactly one positional, the job file.
  if (args.positionals.size() != 1) throw UsageError("gateway takes one job file: torva gateway JOB.toml [--check]");
  const gateway::ServiceArguments given{args.positionals.front(), args.Value("--state"),       args.Value("--http"),
                                        args.Value("--http-token"), args.Value("--driver").value_or(""),
                                        args.Has("--verbose")};
  // A StartError raised while reading settings becomes a ToolError, so its failure kind decides
  // the exit status.
  try {
    return gateway::SettingsOf(given, TORVA_VERSION);
  } catch (const gateway::StartError& error) {
    throw ToolError(ExitStatusOf(error), error.what());
  }
}

}  // namespace

int RunGateway(CommandContext& context) {
  gateway::ServiceSettings settings = SettingsOf(context.args);
  // --check only describes the job and starts no service.
  if (context.args.Has("--check")) return gateway::DescribeJob(settings.job, context.out) ? kExitOk : kExitFailed;
  // The optional lets the service be built inside the try yet outlive it.
  std::optional<gateway::GatewayService> service;
  try {
    service.emplace(std::move(settings), context.err);
  } catch (const gateway::StartError& error) {
    throw ToolError(ExitStatusOf(error), error.what());
  }
  // Stop signals are caught only once the service exists. Stop is then given the name of the
  // signal that ended Run, and the status is always kExitOk.
  const std::atomic<bool>& stop = helpers::CatchStopSignals();
  service->Run(stop);
  service->Stop(helpers::StopSignalName());
  return kExitOk;
}

}  // namespace tool
