/*
 * Runs a live gateway for the web tests. It builds the job from WebJobText, opens a LineSession on
 * the demo line whose trace feeds view_, builds the Gateway on that session's driver and attaches
 * the WebFace. A thread then steps the gateway every 5 ms. Only that thread applies line problems
 * passed through problemMutex_, and it copies the exchange count into an atomic that other threads
 * read.
 */
#include "web/web_line.h"

#include <gtest/gtest.h>

#include <iostream>

#include "gateway/web/trace_view.h"
#include "hostlib/driver_library.h"
#include "support/job_text.h"

std::string WebJobText(int brokerPort, int intervalMs) {
  using namespace test_support;
  return LineSection("cell7", "probe_interval_ms = 60000\n") + BrokerSection(brokerPort) +
         Section("publish", "metrics_ms = 500\n") +
         GroupSection("fast", intervalMs,
                      {{"speed", "010120", "unit = \"rpm\"\nwritable = true\n"},
                       kSetpointTag,
                       {"counter", "030001", ""},
                       {"door", "04000503", ""}});
}

WebLine::WebLine(int intervalMs, const std::string& token, int timeoutMs, const std::string& stateFolder) {
  // broker_ is declared before job_, so it is already listening when its port goes into the job
  // text.
  job_ = gateway::ReadJobText(WebJobText(broker_.port(), intervalMs), "job.toml");
  job_.store.folder = stateFolder;
  hostside::LineSessionOptions options;
  options.servedLine = hostside::DemoLine(std::nullopt, job_.line.settings.baudRate);
  options.line = job_.line.settings;
  options.timeoutMs = timeoutMs;
  options.driverPath = hostside::DriverLibrary::DefaultPath();
  session_ = std::make_unique<hostside::LineSession>(options, std::cerr, gateway::web::ShowTraceOn(view_));
  gateway_ = std::make_unique<gateway::Gateway>(job_, session_->driver(), "test", session_->DriverTimeoutMs());
  // Port 0 lets the server take any free loopback port, which port() reads back.
  web_ = std::make_unique<gateway::web::WebFace>(view_, gateway::web::WebSettings{"127.0.0.1", 0, token, stateFolder});
  gateway_->AddFace(*web_);
  if (const gateway::FaceTrouble trouble = gateway_->Start(); !trouble.what.empty()) ADD_FAILURE() << trouble.what;
  polling_ = std::thread([this] {
    while (!stop_) {
      TakeLineProblem();
      gateway_->Step(gateway::Gateway::SteadyClock::now());
      exchanges_ = gateway_->state().metrics.exchanges;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
}

// The gateway's thread ends first: its faces are stopped from this one.
WebLine::~WebLine() {
  // Joining before Stop means no Step can run while the faces are being stopped.
  stop_ = true;
  polling_.join();
  gateway_->Stop();
}

void WebLine::SetLineProblem(const std::string& problem) {
  std::lock_guard lock(problemMutex_);
  lineProblem_ = problem;
}

void WebLine::TakeLineProblem() {
  std::lock_guard lock(problemMutex_);
  // With nothing pending the gateway is left alone; the reset makes each handed-over problem apply
  // only once.
  if (!lineProblem_) return;
  gateway_->SetLineProblem(*lineProblem_, gateway::Gateway::SteadyClock::now());
  lineProblem_.reset();
}

std::string WebLine::Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port()) + path; }
