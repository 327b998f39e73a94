// gateway: a line's machines published to an MQTT broker, as the job file says.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "cli/command.h"
#include "common/tool_error.h"
#include "gateway/gateway.h"
#include "gateway/job.h"
#include "gateway/listen_address.h"
#include "gateway/poll_plan.h"
#include "gateway/web/web_server.h"
#include "helpers/clause_text.h"
#include "cli/gateway_view.h"
#include "hostlib/line_timing.h"

namespace tool {
namespace {

constexpr int kStepMs = 5;

// The signal that asked the gateway to stop, 0 until one did.
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void OnStopSignal(int signal) { stopSignal = signal; }

// Ctrl-C and a service manager's polite stop (SIGTERM) both end the gateway
// cleanly, and the log says which came.
void CatchStopSignals() {
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
}

const char* SignalName(int signal) { return signal == SIGTERM ? "SIGTERM" : "SIGINT"; }

LineOptions LineOptionsOf(const gateway::Job& job, const Arguments& args) {
  LineOptions options;
  if (!job.line.port.empty()) options.port = job.line.port;
  options.line = job.line.settings;
  options.timeoutMs = job.line.timeoutMs.value_or(hostside::DefaultTimeoutMs(job.line.settings.baudRate));
  options.networkAllowanceMs = job.line.networkAllowanceMs;
  // A gateway is a service: it starts while its line is away and keeps trying.
  options.needLineAtStart = false;
  options.driverPath = args.Value("--driver").value_or("");
  options.verbose = args.Has("--verbose");
  return options;
}

// The job file, its state folder replaced by --state when given.
gateway::Job ReadJob(const Arguments& args) {
  if (args.positionals.size() != 1) throw UsageError("gateway takes one job file: torva gateway JOB.toml [--check]");
  try {
    gateway::Job job = gateway::ReadJobFile(args.positionals.front());
    if (const std::optional<std::string> state = args.Value("--state")) job.store.folder = *state;
    return job;
  } catch (const gateway::JobError& error) {
    throw ToolError(kExitUsage, error.what());  // the job is at fault, not the command line
  }
}

// The web view as --http asks, else as the job's [http] says; none without either.
std::optional<gateway::web::WebSettings> WebSettingsOf(const gateway::Job& job, const Arguments& args) {
  const std::optional<std::string> address = args.Value("--http");
  if (!address) {
    if (args.Has("--http-token")) throw UsageError("--http-token goes with --http HOST:PORT");
    if (!job.http) return std::nullopt;
    return gateway::web::WebSettings{job.http->listen.host, job.http->listen.port, job.http->token, ""};
  }
  std::string error;
  std::optional<gateway::web::WebSettings> settings = gateway::web::ReadListenAddress(*address, &error);
  if (!settings) throw UsageError(error);
  settings->token = args.Value("--http-token").value_or("");
  return settings;
}

// Says once where the store is, or that it cannot be used and what that costs.
void ShowStore(const gateway::Job& job, const std::string& problem, std::ostream& err) {
  if (job.store.folder.empty()) return;
  if (problem.empty()) {
    err << "torva gateway: data waiting for the broker and the tags' history kept in " << job.store.folder << '\n' << std::flush;
    return;
  }
  err << "torva gateway: the store cannot be used: "
      << helpers::JoinedClauses(problem, "data waits for the broker in memory only (lost when the gateway stops) and "
                                         "no history is kept")
      << '\n' << std::flush;
}

// Says once what keeps the broker away, and when it is reached again.
void ShowBrokerProblem(const std::string& problem, const gateway::Job& job, std::string& shown, std::ostream& err) {
  if (problem == shown) return;
  err << "torva gateway: broker " << job.broker.host << ':' << job.broker.port << ": "
      << (problem.empty() ? "reached" : helpers::JoinedClauses(problem, "trying again")) << '\n'
      << std::flush;
  shown = problem;
}

// Says what befell a Sparkplug command that was refused or failed: its host hears no answer.
void ShowSparkplugTroubles(const gateway::LineGateway& core, std::uint64_t& shown, std::ostream& err) {
  if (core.sparkplugTroubles() == shown) return;
  shown = core.sparkplugTroubles();
  err << "torva gateway: Sparkplug command " << core.lastSparkplugTrouble() << '\n' << std::flush;
}

// Says once that the line cannot be reached (its device server away, its
// port missing or gone), and when it is back.
void ShowLineProblem(const Session& session, const std::string& problem, std::string& shown, std::ostream& err) {
  if (problem == shown) return;
  const std::string back = session.deviceServer() ? "device server reached again" : "port " + session.LineName() + " open again";
  err << "torva gateway: " << (problem.empty() ? back + "; machines are probed at once" :
                                                 helpers::JoinedClauses(problem, "its machines cannot answer until it is back, trying again"))
      << '\n' << std::flush;
  shown = problem;
}

}  // namespace

int RunGateway(CommandContext& context) {
  const gateway::Job job = ReadJob(context.args);
  const gateway::PollPlan plan = gateway::PlanPolls(job);
  if (context.args.Has("--check")) {
    context.out << gateway::DescribePlan(job, plan) << std::flush;
    const bool allFit = std::all_of(plan.groups.begin(), plan.groups.end(),
                                    [](const gateway::GroupPlan& group) { return group.Fits(); });
    return allFit ? kExitOk : kExitFailed;
  }
  std::optional<gateway::web::WebSettings> web = WebSettingsOf(job, context.args);
  gateway::LineView view;
  Session session(LineOptionsOf(job, context.args), context.err, web ? ShowTraceOn(view) : TraceListener());
  gateway::Gateway gateway(job, session.driver(), TORVA_VERSION, session.DriverTimeoutMs());
  std::unique_ptr<gateway::web::WebServer> server;
  std::string error;
  if (web) {
    if (gateway.storeProblem().empty()) web->stateFolder = job.store.folder;
    gateway.Show(view);
    server = std::make_unique<gateway::web::WebServer>(view, *web);
    if (!server->Start(&error)) {
      // Settings refused need a person; an address or port not free yet may come free (a restart).
      throw ToolError(gateway::IsLoopbackHost(web->host) || !web->token.empty() ? kExitNoLine : kExitUsage, error);
    }
  }
  if (!gateway.Connect(&error)) {
    throw ToolError(kExitNoLine, "broker " + job.broker.host + ":" + std::to_string(job.broker.port) + ": " + error);
  }
  context.err << "torva gateway: line " << job.line.name << " (" << session.Description() << ") to "
              << job.broker.host << ":" << job.broker.port
              << (job.JsonTopics() ? " under " + gateway.Topic("") : std::string(", Sparkplug B only")) << '\n';
  if (job.sparkplug) {
    context.err << "torva gateway: Sparkplug B edge node spBv1.0/" << job.sparkplug->groupId << "/+/"
                << job.sparkplug->edgeNodeId
                << (job.sparkplug->primaryHostId.empty() ? ""
                                                         : ", born while primary host " + job.sparkplug->primaryHostId +
                                                               " is online")
                << '\n';
  }
  if (server) context.err << "torva gateway: web view on " << server->Address() << '\n';
  ShowStore(job, gateway.storeProblem(), context.err);
  context.err << std::flush;
  CatchStopSignals();
  std::string problemShown;
  std::string lineProblemShown;
  std::uint64_t troublesShown = 0;
  std::string storeProblemShown = gateway.storeProblem();
  while (stopSignal == 0) {
    const auto now = gateway::Gateway::SteadyClock::now();
    session.LookAfterPort(now);
    const std::string lineProblem = session.LineTrouble();
    gateway.SetLineProblem(lineProblem, now);
    ShowLineProblem(session, lineProblem, lineProblemShown, context.err);
    gateway.Step(now);
    ShowBrokerProblem(gateway.brokerProblem(), job, problemShown, context.err);
    ShowSparkplugTroubles(gateway.core(), troublesShown, context.err);
    if (gateway.storeProblem() != storeProblemShown) {
      storeProblemShown = gateway.storeProblem();
      ShowStore(job, storeProblemShown, context.err);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
  }
  context.err << "torva gateway: stopping on " << SignalName(stopSignal) << '\n' << std::flush;
  if (server) server->Stop();
  gateway.Disconnect();
  return kExitOk;
}

}  // namespace tool
