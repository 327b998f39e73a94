/*
 * Turns parsed command-line arguments into a running gateway. SettingsOf reads the job file and
 * applies the --state and --http overrides; GatewayService's constructor then opens the line
 * session, builds the Gateway over it, attaches the web view when one is configured, starts it and
 * logs what runs. Each failure on the way becomes a StartError marked refused (a setting a person
 * must change) or unavailable (may come right on a restart). Stop is called by the caller or,
 * failing that, by the destructor.
 */
#include "gateway/service/gateway_service.h"

#include <algorithm>
#include <ostream>

#include "gateway/poll_plan.h"
#include "gateway/web/trace_view.h"
#include "hostlib/demo/simulated_line.h"
#include "hostlib/line_timing.h"
#include "hostlib/port_names.h"

namespace gateway {
namespace {

hostside::LineSessionOptions LineOptionsOf(const ServiceSettings& settings) {
  const Job& job = settings.job;
  hostside::LineSessionOptions options;
  if (!job.line.port.empty()) options.port = job.line.port;
  options.servedLine = hostside::DemoLine(std::nullopt, job.line.settings.baudRate);
  options.line = job.line.settings;
  // With no time-out in the job, the host library's default for the line's baud rate applies.
  options.timeoutMs = job.line.timeoutMs.value_or(hostside::DefaultTimeoutMs(job.line.settings.baudRate));
  options.networkAllowanceMs = job.line.networkAllowanceMs;
  // A service starts while its line is away and keeps trying.
  options.needLineAtStart = false;
  options.driverPath = settings.driverPath;
  options.verbose = settings.verbose;
  return options;
}

StartFailure FailureOf(hostside::LineProblem problem) {
  return hostside::NeedsOtherSettings(problem) ? StartFailure::kRefused : StartFailure::kUnavailable;
}

std::unique_ptr<hostside::LineSession> OpenLine(const ServiceSettings& settings, std::ostream& log,
                                                LineView& view) {
  try {
    // Trace lines go to the web view only when one is configured; otherwise a default listener is
    // passed.
    return std::make_unique<hostside::LineSession>(LineOptionsOf(settings), log,
                                                   settings.web ? web::ShowTraceOn(view) : hostside::TraceListener());
  } catch (const hostside::LineError& error) {
    // A missing driver gets the hint about the driver option appended to its message.
    const std::string hint = error.problem() == hostside::LineProblem::kNoDriver ? hostside::kDriverOptionHint : "";
    throw StartError(FailureOf(error.problem()), error.what() + hint);
  }
}

// The web view as `http` asks, else as the job's [http] says; none without either.
std::optional<web::WebSettings> WebSettingsOf(const Job& job, const ServiceArguments& arguments) {
  if (!arguments.http) {
    // --http-token alone is refused, even when the job has an [http] section.
    if (arguments.httpToken) throw StartError(StartFailure::kRefused, "--http-token goes with --http HOST:PORT");
    if (!job.http) return std::nullopt;
    return web::WebSettings{job.http->listen.host, job.http->listen.port, job.http->token, ""};
  }
  std::string error;
  std::optional<web::WebSettings> settings = web::ReadListenAddress(*arguments.http, &error);
  if (!settings) throw StartError(StartFailure::kRefused, error);
  // With --http, the token comes only from --http-token, empty when absent; the job's token is not
  // used.
  settings->token = arguments.httpToken.value_or("");
  return settings;
}

}  // namespace

ServiceSettings SettingsOf(const ServiceArguments& arguments, std::string version) {
  ServiceSettings settings;
  try {
    settings.job = ReadJobFile(arguments.jobFile);
  } catch (const JobError& error) {
    throw StartError(StartFailure::kRefused, error.what());
  }
  // --state replaces the job's store folder before anything else reads it.
  if (arguments.state) settings.job.store.folder = *arguments.state;
  settings.web = WebSettingsOf(settings.job, arguments);
  settings.driverPath = arguments.driverPath;
  settings.verbose = arguments.verbose;
  settings.version = std::move(version);
  return settings;
}

bool DescribeJob(const Job& job, std::ostream& out) {
  const PollPlan plan = PlanPolls(job);
  out << DescribePlan(job, plan) << std::flush;
  // True only if every group fits; a job without groups counts as fitting.
  return std::all_of(plan.groups.begin(), plan.groups.end(), [](const GroupPlan& group) { return group.Fits(); });
}

GatewayService::GatewayService(ServiceSettings settings, std::ostream& log)
    : settings_(std::move(settings)), out_(log), log_(settings_.job, log) {
  // The line first, the Gateway over it, and the web face attached before Start, so it starts with
  // the rest.
  line_ = OpenLine(settings_, out_, view_);
  gateway_ = std::make_unique<Gateway>(settings_.job, *line_, settings_.version, log_);
  if (settings_.web) AddWebView();
  Start();
  SayStarted();
}

GatewayService::~GatewayService() {
  // Stopped without a reason, so nothing is logged about why.
  if (!stopped_) Stop("");
}

void GatewayService::AddWebView() {
  web::WebSettings& web = *settings_.web;
  // The web view gets the state folder only while the store reports no problem.
  if (gateway_->storeProblem().empty()) web.stateFolder = settings_.job.store.folder;
  web_ = std::make_unique<web::WebFace>(view_, web);
  gateway_->AddFace(*web_);
}

// Settings refused need a person; a broker away or a port not free yet may come right (a restart).
void GatewayService::Start() {
  const FaceTrouble trouble = gateway_->Start();
  // An empty `what` means everything started.
  if (trouble.what.empty()) return;
  throw StartError(trouble.needsPerson ? StartFailure::kRefused : StartFailure::kUnavailable, trouble.what);
}

void GatewayService::SayStarted() {
  const Job& job = settings_.job;
  out_ << "torva gateway: line " << job.line.name << " (" << line_->Description() << ") to " << job.broker.host << ":"
       << job.broker.port
       << (job.JsonTopics() ? " under " + gateway_->Topic("") : std::string(", Sparkplug B only")) << '\n';
  if (job.sparkplug) {
    out_ << "torva gateway: Sparkplug B edge node spBv1.0/" << job.sparkplug->groupId << "/+/"
         << job.sparkplug->edgeNodeId
         << (job.sparkplug->primaryHostId.empty() ? ""
                                                  : ", born while primary host " + job.sparkplug->primaryHostId +
                                                        " is online")
         << '\n';
  }
  if (web_) out_ << "torva gateway: web view on " << web_->server().Address() << '\n';
  log_.ShowStore(gateway_->storeProblem());
  out_ << std::flush;
}

void GatewayService::Stop(const std::string& why) {
  // Marked first, so the destructor never stops the gateway a second time.
  stopped_ = true;
  if (!why.empty()) out_ << "torva gateway: stopping on " << why << '\n' << std::flush;
  gateway_->Stop();
}

}  // namespace gateway
