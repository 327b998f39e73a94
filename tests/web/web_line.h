// A gateway with its web view on a simulated line, as `torva gateway --http`
// runs it: the built-in simulated line (machines 01-05) traced into the
// view, a real broker on a loopback port, the gateway polling in a thread of
// its own and the web server on a free loopback port.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "gateway/gateway.h"
#include "gateway/job.h"
#include "gateway/line_view.h"
#include "gateway/web/web_face.h"
#include "hostlib/demo/simulated_line.h"
#include "hostlib/line_session.h"
#include "support/broker_fixture.h"

// speed (01 0120, writable, rpm), setpoint (02 0000, i16 x0.1, writable),
// counter (03 0001, read only), door (04 0005 bit 3), polled every `intervalMs`.
std::string WebJobText(int brokerPort, int intervalMs);

class WebLine {
 public:
  // With a `stateFolder`, the gateway keeps its store there and /api/history serves it.
  explicit WebLine(int intervalMs = 200, const std::string& token = "", int timeoutMs = 100,
                   const std::string& stateFolder = "");
  ~WebLine();

  sim::Simulator& simulator() { return *hostside::DemoSimulator(*session_); }
  gateway::LineView& view() { return view_; }
  const gateway::Gateway& gateway() const { return *gateway_; }
  int port() const { return web_->server().port(); }
  std::string Url(const std::string& path = "/") const;
  // The gateway told, in its own thread, that no machine can answer for `problem` (none when empty).
  void SetLineProblem(const std::string& problem);
  // Exchanges the gateway has made so far (read in its own thread, so sampled).
  std::uint64_t Exchanges() const { return exchanges_; }

 private:
  void TakeLineProblem();

  Broker broker_;
  gateway::Job job_;
  gateway::LineView view_;
  std::unique_ptr<hostside::LineSession> session_;
  std::unique_ptr<gateway::Gateway> gateway_;
  std::unique_ptr<gateway::web::WebFace> web_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> exchanges_{0};
  std::mutex problemMutex_;
  std::optional<std::string> lineProblem_;  // for the polling thread to hand the gateway
  std::thread polling_;
};
