// One line's gateway as it runs: the line through a driver session, the
// broker through libmosquitto, and between them the LineGateway that polls,
// publishes and writes (gateway/line_gateway.h). A Sparkplug B edge node has
// a connection of its own, since its Last Will is its NDEATH. On a line
// session (a service) each pass also looks after the line (a port gone or
// back, a device server away) and says what changed on the log.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "gateway/core/polled_line.h"
#include "gateway/gateway_log.h"
#include "gateway/job.h"
#include "gateway/line_gateway.h"
#include "gateway/line_view.h"
#include "gateway/mqtt/mqtt_link.h"
#include "gateway/store/store.h"
#include "hostlib/driver_session.h"
#include "hostlib/line_session.h"

namespace gateway {

class Gateway {
 public:
  using SteadyClock = gateway::SteadyClock;

  // Opens the job's store when it names a state folder; one that cannot be
  // opened or written leaves data waiting in memory (see storeProblem()).
  // `timeoutMs`: the reply time-out `session` is (or will be) started with.
  Gateway(const Job& job, hostside::DriverSession& session, std::string version, int timeoutMs);
  // On `line`, whose troubles become the line's problem; changes said on `log`.
  Gateway(const Job& job, hostside::LineSession& line, std::string version, GatewayLog& log);

  // From now on `face` shows the line too (gateway/core/face.h).
  void AddFace(Face& face) { core_.AddFace(face); }
  // Starts every face: connecting to the broker, serving what was added;
  // the first trouble, when one cannot start.
  FaceTrouble Start() { return core_.Start(); }
  // Stops every face: on the broker the retained status turns offline (no Last Will).
  void Stop() { core_.Stop(); }

  // The topics under the line: "{prefix}/{line}/{rest}".
  std::string Topic(const std::string& rest) const { return core_.publisher().Topic(rest); }

  // Serves until `stop` is set: the one loop of a running gateway.
  void Run(const std::atomic<bool>& stop);
  // One pass: the line looked after, the gateway's step, the log told what changed.
  void Step(SteadyClock::time_point now);
  void Show(LineView& view) { core_.Show(view); }
  void SetLineProblem(const std::string& problem, SteadyClock::time_point now) { core_.SetLineProblem(problem, now); }

  const LineState& state() const { return core_.state(); }
  bool connected() const { return link_.connected(); }
  const std::string& brokerProblem() const { return core_.brokerProblem(); }
  const LineGateway& core() const { return core_; }
  // Why the store is not used; empty while it is, or when the job names none.
  const std::string& storeProblem() const { return core_.storeProblem(); }
  const WaitingData& outbox() const { return core_.publisher().outbox(); }

 private:
  const Job& job_;
  hostside::LineSession* lineSession_ = nullptr;  // null on a bare driver session
  GatewayLog* log_ = nullptr;
  std::string session_;
  SessionLine line_;
  MqttLink link_;
  std::unique_ptr<MqttLink> sparkplugLink_;  // with a [sparkplug] job: the edge node's own connection
  std::unique_ptr<Store> store_;
  LineGateway core_;
};

}  // namespace gateway
