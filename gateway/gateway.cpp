#include "gateway/gateway.h"

#include <thread>

namespace gateway {
namespace {

constexpr auto kIdleWait = std::chrono::milliseconds(5);

// The gateway's start, in milliseconds since the epoch: tells one run from the next.
std::string NewSession() {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::milliseconds>(SystemClock::now().time_since_epoch()).count());
}

// The edge node's NDEATH of each attempt is the link's Last Will; the node
// is made after the link, and asked only once the link starts.
std::unique_ptr<MqttLink> SparkplugLink(const Job& job, const LineGateway& core) {
  if (!job.sparkplug) return nullptr;
  BrokerConfig broker = job.broker;
  broker.clientId += "-sparkplug";
  return std::make_unique<MqttLink>(broker,
                                    [&core](std::uint64_t attempt) { return core.edgeNode()->DeathOf(attempt); });
}

}  // namespace

Gateway::Gateway(const Job& job, hostside::LineSession& line, std::string version, GatewayLog& log)
    : Gateway(job, line.driver(), std::move(version), line.DriverTimeoutMs()) {
  lineSession_ = &line;
  log_ = &log;
}

Gateway::Gateway(const Job& job, hostside::DriverSession& session, std::string version, int timeoutMs)
    : job_(job),
      session_(NewSession()),
      line_(session, timeoutMs),
      link_(job.broker, OfflineStatus(job, session_)),
      sparkplugLink_(SparkplugLink(job, core_)),
      core_(job, line_, link_, FactsOf(job, std::move(version), session_), sparkplugLink_.get()) {
  if (job.store.folder.empty()) return;
  std::string problem;
  store_ = Store::Open(job.store.folder, Store::Access::kReadWrite, &problem);
  if (store_) {
    core_.UseStore(*store_);
  } else {
    core_.SetStoreProblem(problem);
  }
}

void Gateway::Step(SteadyClock::time_point now) {
  if (!lineSession_) {
    core_.Step(now);
    return;
  }
  lineSession_->LookAfterPort(now);
  const std::string lineProblem = lineSession_->LineTrouble();
  SetLineProblem(lineProblem, now);
  core_.Step(now);
  log_->Report(*this, lineProblem, lineSession_->LineBackText());
}

void Gateway::Run(const std::atomic<bool>& stop) {
  while (!stop) {
    Step(SteadyClock::now());
    std::this_thread::sleep_for(kIdleWait);
  }
}

}  // namespace gateway
