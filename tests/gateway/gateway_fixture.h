// A gateway on a simulated line for the tests against a real broker: the
// machines on a pseudo-terminal, the driver loaded as a host loads it,
// mosquitto on a loopback port, and the job these tests share.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "gateway/gateway.h"
#include "gateway/job.h"
#include "hostlib/address_text.h"
#include "hostlib/driver_library.h"
#include "hostlib/driver_session.h"
#include "sim/simulator.h"
#include "support/broker_fixture.h"
#include "support/eventually.h"
#include "support/job_text.h"
#include "support/test_port.h"

namespace gateway_tests {

using nlohmann::json;
using namespace std::chrono_literals;


inline constexpr auto kPatience = 10s;  // far beyond what a healthy exchange takes

// `brokerKeys` go into [broker], `extra` at the end.
inline std::string JobText(int brokerPort, const std::string& extra = "", const std::string& brokerKeys = "") {
  using namespace test_support;
  return LineSection("cell7", "probe_interval_ms = 2000\n") + BrokerSection(brokerPort, brokerKeys) +
         Section("publish", "heartbeat_ms = 60000\nmetrics_ms = 500\n") +
         GroupSection("fast", 100, {kSpeedTag, kTotalTag, kSetpointTag}) + extra;
}

// Steps `gateway` on this thread until `done` holds; false when the patience ran out.
inline bool StepUntil(gateway::Gateway& gateway, const std::function<bool()>& done) {
  return test_support::Eventually(
      [&] {
        if (done()) return true;
        gateway.Step(gateway::Gateway::SteadyClock::now());
        return false;
      },
      kPatience, 5ms);
}

inline bool IsOnline(const Received& message) { return json::parse(message.payload)["online"] == true; }

class GatewayOnALine : public testing::Test {
 protected:
  explicit GatewayOnALine(const Guard& guard = {}) : broker_(guard) {}

  // The job, and the driver started on the simulated line.
  void OpenLine(const std::string& jobText, int timeoutMs = 100) {
    job_ = gateway::ReadJobText(jobText, "job.toml");
    TestPort port = OpenTestPort();
    serving_.emplace(simulator_, std::move(port.peer));
    std::string error;
    library_ = hostside::DriverLibrary::Load(hostside::DriverLibrary::DefaultPath(), &error);
    ASSERT_NE(library_, nullptr) << error;
    session_ = std::make_unique<hostside::DriverSession>(library_->kelMain());
    ASSERT_EQ(session_->Start(hostside::StartSettings{port.driverName, timeoutMs, job_.line.settings}), 0);
  }

  // The gateway connecting, stepped by the test.
  void ConnectGateway(const std::string& jobText, int timeoutMs = 100) {
    ASSERT_NO_FATAL_FAILURE(OpenLine(jobText, timeoutMs));
    gateway_ = std::make_unique<gateway::Gateway>(job_, *session_, "test", session_->timeoutMs());
    std::string error;
    ASSERT_TRUE((error = gateway_->Start().what).empty()) << error;
  }

  // The gateway connecting, running in a thread of its own.
  void StartGateway(const std::string& jobText, int timeoutMs = 100) {
    ASSERT_NO_FATAL_FAILURE(ConnectGateway(jobText, timeoutMs));
    running_ = std::thread([this] { gateway_->Run(stop_); });
  }

  void TearDown() override {
    stop_ = true;
    if (running_.joinable()) running_.join();
    if (gateway_) gateway_->Stop();
  }

  std::string Topic(const std::string& rest) const { return "torva/cell7/" + rest; }

  // A gateway of its own on the opened line, logging in to the guarded
  // listener with `brokerKeys`, stepped until it is online or told why not.
  struct Login {
    gateway::Job job;
    std::unique_ptr<gateway::Gateway> gateway;
    bool online = false;
  };
  std::unique_ptr<Login> LogIn(const std::string& brokerKeys, Subscriber& subscriber) {
    auto login = std::make_unique<Login>();
    login->job = gateway::ReadJobText(JobText(broker_.guardedPort(), "", brokerKeys), "job.toml");
    login->gateway = std::make_unique<gateway::Gateway>(login->job, *session_, "test", session_->timeoutMs());
    std::string error;
    EXPECT_TRUE((error = login->gateway->Start().what).empty()) << error;
    const std::size_t mark = subscriber.Messages().size();
    const auto online = [&] { return subscriber.WaitFor(IsOnline, 0ms, mark); };
    EXPECT_TRUE(StepUntil(*login->gateway, [&] { return online() || !login->gateway->brokerProblem().empty(); }));
    login->online = online();
    return login;
  }

  // Requests the simulated line has received for `machine` so far.
  int RequestsTo(int machine) const {
    int count = 0;
    for (const std::vector<std::uint8_t>& frame : simulator_.ReceivedFrames()) count += frame[3] == machine;
    return count;
  }
  // Waits until the line has received `count` requests for `machine`.
  bool WaitForRequests(int machine, int count) const {
    return test_support::Eventually([&] { return RequestsTo(machine) >= count; }, 3 * kPatience);
  }

  // The next data message of machine `machine` whose values satisfy `match`.
  std::optional<json> WaitForData(Subscriber& subscriber, int machine, const std::function<bool(const json&)>& match,
                                  std::size_t from = 0) {
    const std::string topic = Topic("m/" + hostside::MachineText(machine) + "/data");
    Received found;
    const bool seen = subscriber.WaitFor(
        [&](const Received& message) {
          return message.topic == topic && match(json::parse(message.payload)["values"]);
        },
        kPatience, from, &found);
    if (!seen) return std::nullopt;
    return json::parse(found.payload);
  }

  Broker broker_;
  sim::Simulator simulator_;
  std::optional<sim::SimulatorThread> serving_;
  gateway::Job job_;
  std::unique_ptr<hostside::DriverLibrary> library_;
  std::unique_ptr<hostside::DriverSession> session_;
  std::unique_ptr<gateway::Gateway> gateway_;
  std::atomic<bool> stop_{false};
  std::thread running_;
};

}  // namespace gateway_tests
