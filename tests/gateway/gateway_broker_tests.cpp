// The whole gateway against a real broker: a simulated line of machines on a
// pseudo-terminal, the driver loaded as a host loads it, mosquitto on a
// loopback port, and a subscriber that sees what a plant's systems would.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "gateway/gateway_fixture.h"
#include "gateway/store/history.h"
#include "gateway/store/store.h"
#include "gateway/temp_folder.h"
#include "gateway/gateway.h"
#include "gateway/job.h"
#include "gateway/line_view.h"
#include "gateway/web/prometheus.h"
#include "hostlib/driver_library.h"
#include "hostlib/driver_session.h"
#include "hostlib/line_timing.h"
#include "sim/line.h"
#include "sim/simulator.h"
#include "sim/wire_frame.h"
#include "support/broker_fixture.h"
#include "support/child_process.h"
#include "support/test_port.h"
#include "tool/tool_process.h"

namespace {

using namespace gateway_tests;

TEST_F(GatewayOnALine, PublishesStatusAndValuesAndAChangeBeyondTheDeadbandOnly) {
  Subscriber subscriber(broker_.port(), "torva/#");
  simulator_.SetRegister(1, 120, 1000);
  simulator_.SetRegister(1, 128, 0x0001);
  simulator_.SetRegister(1, 129, 0x0002);
  simulator_.SetRegister(2, 0, static_cast<std::uint16_t>(-215));
  simulator_.SetStatus(1, 0x0101);
  StartGateway(JobText(broker_.port()));

  Received status;
  ASSERT_TRUE(subscriber.WaitFor([&](const Received& m) { return m.topic == Topic("status"); }, kPatience, 0, &status));
  EXPECT_EQ(json::parse(status.payload)["online"], true);
  Subscriber latecomer(broker_.port(), Topic("status"), "torva-test-latecomer");
  ASSERT_TRUE(latecomer.WaitFor([](const Received& m) { return m.retained; }, kPatience)) << "the status is not retained";
  const std::optional<json> first = WaitForData(subscriber, 1, [](const json& v) { return v.contains("speed"); });
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["values"]["speed"], 1000);
  EXPECT_EQ((*first)["values"]["total"], 65538);
  EXPECT_TRUE((*first)["errors"].empty());
  const std::optional<json> second = WaitForData(subscriber, 2, [](const json& v) { return v.contains("setpoint"); });
  ASSERT_TRUE(second);
  EXPECT_DOUBLE_EQ((*second)["values"]["setpoint"].get<double>(), -21.5);
  Received machineStatus;
  ASSERT_TRUE(subscriber.WaitFor(
      [&](const Received& m) { return m.topic == Topic("m/01/status") && json::parse(m.payload)["online"] == true; },
      kPatience, 0, &machineStatus));
  EXPECT_EQ(json::parse(machineStatus.payload)["status_word"], 0x0101);

  // Within the deadband of 5: nothing; beyond it: published.
  const std::size_t mark = subscriber.Messages().size();
  simulator_.SetRegister(1, 120, 1004);
  ASSERT_TRUE(WaitForRequests(1, RequestsTo(1) + 5));  // five polls of 1004
  simulator_.SetRegister(1, 120, 1010);
  const std::optional<json> moved = WaitForData(subscriber, 1, [](const json& v) { return v.contains("speed"); }, mark);
  ASSERT_TRUE(moved);
  EXPECT_EQ((*moved)["values"]["speed"], 1010) << "a move within the deadband was published";
  EXPECT_EQ((*moved)["replayed"], false);
  EXPECT_GT((*moved)["seq"].get<int>(), (*first)["seq"].get<int>());
}

// Values that stay put still go out at the heartbeat, so that a subscriber
// can tell a quiet machine from a silent gateway. The gateway is stepped
// here, on a clock that moves 100 ms a step: 20 cycles with a heartbeat of
// 400 ms. Its goodbye, published after them, says that all of them are in.
TEST_F(GatewayOnALine, UnchangedValuesGoOutAtTheHeartbeat) {
  Subscriber subscriber(broker_.port(), "torva/cell7/#");
  simulator_.SetRegister(1, 120, 500);
  std::string text = JobText(broker_.port());
  text.replace(text.find("heartbeat_ms = 60000"), 20, "heartbeat_ms = 400");
  ConnectGateway(text);
  const auto isData = [&](const Received& m) { return m.topic == Topic("m/01/data"); };
  Received first;
  ASSERT_TRUE(StepUntil(*gateway_, [&] { return subscriber.WaitFor(isData, 0ms, 0, &first); }));
  const auto later = std::chrono::steady_clock::now() + 1h;  // every heartbeat is due at the first step
  for (int step = 0; step <= 20; ++step) gateway_->Step(later + step * 100ms);
  gateway_->Stop();
  ASSERT_TRUE(subscriber.WaitFor(
      [&](const Received& m) { return m.topic == Topic("status") && json::parse(m.payload)["online"] == false; },
      kPatience));
  int beats = 0;
  for (const Received& message : subscriber.Messages()) {
    if (!isData(message)) continue;
    const json data = json::parse(message.payload);
    if (data["seq"] <= json::parse(first.payload)["seq"]) continue;
    EXPECT_EQ(data["values"]["speed"], 500);
    ++beats;
  }
  EXPECT_EQ(beats, 6) << "at 0, 400, 800, 1200, 1600 and 2000 ms; data went out at every cycle of 100 ms, or missed beats";
}

TEST_F(GatewayOnALine, WritesAreAcknowledgedWithTheirReadBackAndRefusedWhereNotAllowed) {
  Subscriber subscriber(broker_.port(), "torva/cell7/cmd/ack");
  Subscriber replies(broker_.port(), "plant/replies", "torva-test-replies");
  StartGateway(JobText(broker_.port()));
  ASSERT_TRUE(subscriber.WaitFor([](const Received&) { return false; }, 300ms) == false);

  subscriber.Publish(Topic("tag/speed/set"), "1234");
  Received ack;
  ASSERT_TRUE(subscriber.WaitFor([](const Received& m) { return json::parse(m.payload)["tag"] == "speed"; }, kPatience,
                                 0, &ack));
  EXPECT_EQ(json::parse(ack.payload)["ok"], true) << ack.payload;
  EXPECT_EQ(simulator_.Register(1, 120), 1234);

  subscriber.Publish(Topic("cmd"), R"({"id":"w1","tag":"setpoint","value":-3.5,"verify":true})");
  ASSERT_TRUE(subscriber.WaitFor([](const Received& m) { return json::parse(m.payload)["id"] == "w1"; }, kPatience, 0,
                                 &ack));
  const json written = json::parse(ack.payload);
  EXPECT_EQ(written["ok"], true);
  EXPECT_EQ(written["code"], "ok");
  EXPECT_DOUBLE_EQ(written["read_back"].get<double>(), -3.5);
  EXPECT_EQ(simulator_.Register(2, 0), static_cast<std::uint16_t>(-35));

  // Not writable, unknown, hostile: an error acknowledgement and no write.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"id":"r1","tag":"total","value":1})", "not-writable"},
      {R"({"id":"r2","tag":"ghost","value":1})", "unknown-tag"},
      {R"({"id":"r3","tag":"speed","value":99999})", "out-of-range"},
      {R"({"id":"r4","tag":"speed","value":"1"})", "bad-request"},
  };
  for (const auto& [payload, code] : refused) {
    subscriber.Publish(Topic("cmd"), payload);
    const std::string id = json::parse(payload)["id"];
    ASSERT_TRUE(subscriber.WaitFor([&](const Received& m) { return json::parse(m.payload)["id"] == id; }, kPatience, 0,
                                   &ack));
    EXPECT_EQ(json::parse(ack.payload)["ok"], false);
    EXPECT_EQ(json::parse(ack.payload)["code"], code);
  }
  subscriber.Publish(Topic("cmd"), std::string(10000, '['));
  ASSERT_TRUE(subscriber.WaitFor([](const Received& m) { return json::parse(m.payload)["code"] == "bad-request" &&
                                                                 json::parse(m.payload)["id"] == ""; },
                                 kPatience));
  EXPECT_EQ(simulator_.Register(1, 128), 0);
  EXPECT_EQ(simulator_.Register(1, 120), 1234);

  // A repeated id is answered again with its first acknowledgement and not
  // carried out again; a retained command is no command.
  const std::size_t mark = subscriber.Messages().size();
  simulator_.SetRegister(1, 120, 5);
  subscriber.Publish(Topic("cmd"), R"({"id":"w1","tag":"speed","value":7})");
  subscriber.Publish(Topic("cmd"), R"({"id":"w9","tag":"speed","value":9})", true);
  subscriber.Publish(Topic("cmd"), R"({"id":"w2","tag":"speed","value":8})");
  ASSERT_TRUE(subscriber.WaitFor([](const Received& m) { return json::parse(m.payload)["id"] == "w2"; }, kPatience,
                                 mark));
  const std::vector<Received> after = subscriber.Messages();
  ASSERT_EQ(after.size(), mark + 2) << "w1 again and w2 were answered, w9 not";
  EXPECT_EQ(json::parse(after[mark].payload), written) << "w1's first acknowledgement";
  EXPECT_EQ(simulator_.Register(1, 120), 8);
  EXPECT_EQ(simulator_.Register(2, 0), static_cast<std::uint16_t>(-35));

  // MQTT 5: the answer goes to the response topic with the correlation data.
  subscriber.Publish(Topic("cmd"), R"({"id":"w3","tag":"speed","value":11})", false, "plant/replies", "corr-42");
  Received reply;
  ASSERT_TRUE(replies.WaitFor([](const Received& m) { return json::parse(m.payload)["id"] == "w3"; }, kPatience, 0,
                              &reply));
  EXPECT_EQ(reply.correlationData, "corr-42");
  EXPECT_EQ(json::parse(reply.payload)["ok"], true);
}

TEST_F(GatewayOnALine, NothingIsLostWhileTheBrokerIsAway) {
  auto subscriber = std::make_unique<Subscriber>(broker_.port(), "torva/cell7/m/01/data", "torva-test-keeper");
  simulator_.SetRegister(1, 120, 100);
  ConnectGateway(JobText(broker_.port()));
  ASSERT_TRUE(StepUntil(*gateway_, [&] { return subscriber->WaitFor([](const Received&) { return true; }, 0ms); }));
  subscriber.reset();  // its session and subscription stay with the broker
  broker_.Stop();
  ASSERT_TRUE(StepUntil(*gateway_, [&] { return !gateway_->connected(); }));
  // Changes while the broker is away, each beyond the deadband and each polled into the outbox.
  for (int value = 200; value <= 1000; value += 100) {
    const std::size_t waiting = gateway_->outbox().size();
    simulator_.SetRegister(1, 120, static_cast<std::uint16_t>(value));
    ASSERT_TRUE(StepUntil(*gateway_, [&] { return gateway_->outbox().size() > waiting; })) << value;
  }
  EXPECT_EQ(gateway_->outbox().size(), 9u);
  running_ = std::thread([this] { gateway_->Run(stop_); });
  broker_.Start();
  Subscriber keeper(broker_.port(), "torva/cell7/m/01/data", "torva-test-keeper");
  ASSERT_TRUE(WaitForData(keeper, 1, [](const json& v) { return v["speed"] == 1000; })) << "the last change never came";
  std::vector<int> seen;
  std::string lastTimeStamp;
  int duplicates = 0;
  for (const Received& message : keeper.Messages()) {
    const json data = json::parse(message.payload);
    const int speed = data["values"]["speed"];
    if (speed < 200) continue;
    if (!seen.empty() && seen.back() == speed) {
      ++duplicates;  // QoS 1 may deliver twice
      continue;
    }
    EXPECT_EQ(data["replayed"], true) << speed;
    EXPECT_GE(data["ts"].get<std::string>(), lastTimeStamp) << "out of order at " << speed;
    lastTimeStamp = data["ts"];
    seen.push_back(speed);
  }
  EXPECT_EQ(seen, (std::vector<int>{200, 300, 400, 500, 600, 700, 800, 900, 1000}));
  EXPECT_LE(duplicates, 9);
  RecordProperty("duplicates", duplicates);
}

// When the reply of machine 01 that carried `value` was sent, and the last
// request to machine 02 that followed it before machine 01 was asked again
// (the driver gives up on machine 02 one time-out later): none when machine
// 02 was not asked in that cycle.
struct CycleAfterValue {
  std::chrono::steady_clock::time_point replied;
  std::chrono::steady_clock::time_point lastTryOfNext;
};
std::optional<CycleAfterValue> CycleAfter(const std::vector<sim::TraceEntry>& trace, std::uint16_t value) {
  std::optional<CycleAfterValue> cycle;
  for (const sim::TraceEntry& entry : trace) {
    if (entry.bytes.size() != sim::kFrameSize) continue;
    sim::WireFrame frame;
    std::copy(entry.bytes.begin(), entry.bytes.end(), frame.begin());
    const int machine = sim::GetWord(frame, sim::kMachineAt);
    if (!cycle) {
      if (!entry.received && machine == 1 && sim::GetDataWord(frame, 0) == value) {
        cycle = CycleAfterValue{entry.when, {}};
      }
      continue;
    }
    if (entry.received && machine == 1) break;
    if (entry.received && machine == 2) cycle->lastTryOfNext = entry.when;
  }
  if (!cycle || cycle->lastTryOfNext == std::chrono::steady_clock::time_point{}) return std::nullopt;
  return cycle;
}

// A machine's values go out as soon as its block is read, not at the end of
// the cycle: here before the driver has given up on the silent machine
// polled after it. Machine 02 is silent and asked again after each probe;
// machine 01 gets a new value until a cycle that read one went on to ask
// machine 02, once the gateway is connected.
TEST_F(GatewayOnALine, AMachinesValuesGoOutBeforeTheMachinesAfterItAreDone) {
  simulator_.SetPresent(2, false);
  Subscriber subscriber(broker_.port(), "torva/cell7/m/01/data");
  constexpr int kTimeoutMs = 100;
  StartGateway(JobText(broker_.port()), kTimeoutMs);
  ASSERT_TRUE(subscriber.WaitFor([](const Received&) { return true; }, kPatience));
  std::optional<CycleAfterValue> cycle;
  std::uint16_t value = 3000;
  const auto giveUp = std::chrono::steady_clock::now() + kPatience;
  while (!cycle && std::chrono::steady_clock::now() < giveUp) {
    value = static_cast<std::uint16_t>(value + 10);
    simulator_.SetRegister(1, 120, value);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const std::vector<sim::TraceEntry> trace = simulator_.Trace();
    for (std::uint16_t tried = 3000 + 10; tried <= value && !cycle; tried = static_cast<std::uint16_t>(tried + 10)) {
      cycle = CycleAfter(trace, tried);
      if (cycle) value = tried;
    }
  }
  ASSERT_TRUE(cycle) << "machine 02 was never asked after a new value of machine 01";
  Received data;
  ASSERT_TRUE(subscriber.WaitFor([&](const Received& m) { return json::parse(m.payload)["values"]["speed"] == value; },
                                 kPatience, 0, &data));
  const auto gaveUp = cycle->lastTryOfNext + std::chrono::milliseconds(kTimeoutMs);
  EXPECT_LT(data.at, gaveUp) << "machine 01's value " << value << " waited for the driver to give up on machine 02";
  EXPECT_GT(data.at, cycle->replied);
}

TEST_F(GatewayOnALine, ASilentMachineCostsTheOthersNoMoreThanItsProbe) {
  simulator_.SetPresent(2, false);
  Subscriber subscriber(broker_.port(), "torva/cell7/m/+/status");
  StartGateway(JobText(broker_.port()));
  ASSERT_TRUE(subscriber.WaitFor(
      [&](const Received& m) { return m.topic == Topic("m/02/status") && json::parse(m.payload)["comm"] == "disabled"; },
      kPatience));
  // Machine 1 is polled every cycle while machine 2 is disabled: ten cycles
  // of 100 ms, within two probe intervals of 2 s even on a loaded machine.
  const int toMachine2 = RequestsTo(2);
  ASSERT_TRUE(WaitForRequests(1, RequestsTo(1) + 10)) << "machine 1 was not polled while machine 2 was disabled";
  EXPECT_LE(RequestsTo(2) - toMachine2, 6) << "a disabled machine is probed at most once in its probe interval";
  // The cycle with a probe lasts the probe's three attempts more, no longer.
  stop_ = true;
  running_.join();
  const std::vector<double>& cycles = gateway_->state().metrics.lastCycleMs;
  EXPECT_LT(*std::max_element(cycles.begin(), cycles.end()), 2000);
}

void Slow(sim::Simulator& simulator, int machine, int delayMs) {
  sim::MachineFaults faults;
  faults.replyDelayMs = delayMs;
  simulator.SetFaults(machine, faults);
}

// Machine 02 answers at 85 % of a roomy time-out (its delay a floor on its
// replies), machine 01 at once: the metrics count 02's replies near the
// time-out and name a time-out that would serve it; 01's none.
TEST_F(GatewayOnALine, MetricsCountAMachinesRepliesNearTheTimeout) {
  constexpr int kTimeoutMs = 1000;
  constexpr int kDelayMs = 850;
  Slow(simulator_, 2, kDelayMs);
  Subscriber subscriber(broker_.port(), Topic("metrics"));
  StartGateway(JobText(broker_.port()), kTimeoutMs);
  Received report;
  ASSERT_TRUE(subscriber.WaitFor(
      [](const Received& m) { return json::parse(m.payload)["machines"]["02"]["near_timeout"].get<int>() >= 1; },
      kPatience, 0, &report));
  const json metrics = json::parse(report.payload);
  EXPECT_EQ(metrics["timeout_ms"], kTimeoutMs);
  const json& slow = metrics["machines"]["02"];
  EXPECT_GE(slow["latency_max_ms"].get<double>(), kDelayMs);
  EXPECT_GE(slow["suggested_timeout_ms"].get<int>(), 1220) << "850 ms at 70 % of it";
  const json& prompt = metrics["machines"]["01"];
  EXPECT_EQ(prompt["near_timeout"], 0);
  EXPECT_EQ(prompt["suggested_timeout_ms"], nullptr);
  EXPECT_GT(prompt["latency_ms"].get<double>(), 0.0);

  stop_ = true;
  running_.join();
  const gateway::LineState& typed = gateway_->state();
  EXPECT_GE(typed.Machine(2).nearTimeout, 1u);
  EXPECT_EQ(typed.Machine(1).nearTimeout, 0u);
  EXPECT_EQ(typed.metrics.timeoutMs, kTimeoutMs);
}

// Before its first poll a machine's document already carries every field the
// view's readers take, so that a scrape of /metrics never meets half a one.
TEST_F(GatewayOnALine, BeforeTheFirstPollTheViewShowsEveryMachineWhole) {
  ASSERT_NO_FATAL_FAILURE(OpenLine(JobText(broker_.port())));
  gateway::Gateway gateway(job_, *session_, "test", session_->timeoutMs());
  gateway::LineView view;
  gateway.Show(view);
  const json machines = view.Machines();
  ASSERT_EQ(machines.size(), 2u);
  for (const json& machine : machines) {
    for (const char* field : {"machine", "online", "no_answer", "bad_reply", "exchanges", "latency_ms", "latency_max_ms",
                              "near_timeout", "suggested_timeout_ms"}) {
      EXPECT_TRUE(machine.contains(field)) << field << " of " << machine.dump();
    }
  }
  const std::string exposition = gateway::web::PrometheusText(view.Snapshot());
  EXPECT_NE(exposition.find("torva_machine_near_timeout_total{line=\"cell7\",machine=\"02\"} 0\n"), std::string::npos)
      << exposition;
  EXPECT_NE(exposition.find("torva_timeout_milliseconds{line=\"cell7\"} 100\n"), std::string::npos) << exposition;
}

// Machine 02 answers only after three attempts of the time-out: its replies
// come while the gateway reads machine 01, probe after probe. No tag ever
// carries a value that is not its own machine's.
TEST_F(GatewayOnALine, ASlowMachinesLateRepliesNeverReachAnotherMachinesTags) {
  for (int r = 0; r < 10; ++r) {
    simulator_.SetRegister(1, 120 + r, static_cast<std::uint16_t>(1120 + r));
    simulator_.SetRegister(2, r, static_cast<std::uint16_t>(2000 + r));
  }
  Slow(simulator_, 2, 350);
  Subscriber subscriber(broker_.port(), "torva/cell7/m/+/data");
  StartGateway(JobText(broker_.port()));
  // Probed again every 2 s: three rounds of its three attempts; then three
  // more cycles of machine 01, while which its late replies come.
  ASSERT_TRUE(WaitForRequests(2, 9));
  ASSERT_TRUE(WaitForRequests(1, RequestsTo(1) + 3));

  int ownValues = 0;
  for (const Received& message : subscriber.Messages()) {
    const json values = json::parse(message.payload)["values"];
    if (message.topic == Topic("m/01/data")) {
      if (values.contains("speed")) {
        EXPECT_EQ(values["speed"], 1120) << message.payload;
      }
      if (values.contains("total")) {
        EXPECT_EQ(values["total"], (1128 << 16) + 1129) << message.payload;
      }
      ownValues += values.contains("speed") ? 1 : 0;
    }
    if (message.topic == Topic("m/02/data") && values.contains("setpoint")) {
      EXPECT_DOUBLE_EQ(values["setpoint"].get<double>(), 200.0) << message.payload;
    }
  }
  EXPECT_GE(ownValues, 1) << "machine 01's values went out";
}

// A gateway that ends on an error says no goodbye of its own: the broker is
// asked for the Last Will, so the line's status does not stay online.
TEST_F(GatewayOnALine, AGatewayEndedWithoutGoodbyeLeavesItsStatusOffline) {
  Subscriber subscriber(broker_.port(), "torva/cell7/status");
  StartGateway(JobText(broker_.port()));
  ASSERT_TRUE(subscriber.WaitFor([](const Received& m) { return json::parse(m.payload)["online"] == true; }, kPatience));
  stop_ = true;
  running_.join();
  gateway_.reset();
  EXPECT_TRUE(subscriber.WaitFor([](const Received& m) { return json::parse(m.payload)["online"] == false; }, kPatience));
}

// The tool's command `torva gateway`, or the program the service runs.
enum class GatewayProgram { kToolCommand, kServiceProgram };

// `torva gateway JOB` (or `torva-gateway JOB`) with `options`, as users run
// it, its standard error in `errPath`; as the user nobody when
// `unprivileged` and the tests run as root, whom no folder's permissions would stop.
pid_t StartGatewayProcess(const std::string& jobPath, const std::string& errPath, bool unprivileged = false,
                          const std::vector<std::string>& options = {},
                          GatewayProgram program = GatewayProgram::kToolCommand) {
  const std::string driver = hostside::DriverLibrary::DefaultPath();
  const std::string folder = driver.substr(0, driver.rfind('/'));
  test_support::ChildCommand command{folder + "/torva", {"gateway", jobPath}};
  if (program == GatewayProgram::kServiceProgram) command = test_support::ChildCommand(folder + "/torva-gateway", {jobPath});
  command.arguments.insert(command.arguments.end(), options.begin(), options.end());
  command.errPath = errPath;
  if (unprivileged) {
    command.beforeExec = [] {
      constexpr uid_t kNobody = 65534;
      return geteuid() != 0 || (setgid(kNobody) == 0 && setuid(kNobody) == 0);
    };
  }
  return test_support::StartChild(command);
}

std::string FileText(const std::string& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The gateway as users run it, on the job of these tests, its standard
// error kept in a file, and the subscriber that sees its status come online.
class GatewayProcess : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(mkdtemp(directory_), nullptr);
    const std::string jobPath = std::string(directory_) + "/job.toml";
    std::ofstream(jobPath) << JobText(broker_.port());
    pid_ = StartGatewayProcess(jobPath, ErrPath());
    ASSERT_TRUE(subscriber_.WaitFor([](const Received& m) { return json::parse(m.payload)["online"] == true; },
                                    kPatience, 0, &online_));
  }
  void TearDown() override {
    if (pid_ > 0) Signal(SIGKILL);
    std::filesystem::remove_all(directory_);
  }
  // Sends `signal` and waits for the gateway to end; its exit status.
  int Signal(int signal) {
    const int status = test_support::EndChild(pid_, signal);
    pid_ = -1;
    return status;
  }
  std::string ErrPath() const { return std::string(directory_) + "/err.txt"; }
  std::optional<json> NextOffline() {
    Received offline;
    // The broker notices a lost connection within one and a half keep-alives.
    if (!subscriber_.WaitFor([](const Received& m) { return json::parse(m.payload)["online"] == false; }, 60s, 0,
                             &offline)) {
      return std::nullopt;
    }
    return json::parse(offline.payload);
  }

  Broker broker_;
  Subscriber subscriber_{broker_.port(), "torva/cell7/status"};
  char directory_[32] = "/tmp/torva-gateway-job-XXXXXX";
  pid_t pid_ = -1;
  Received online_;
};

// Killed without a chance to say goodbye: the broker publishes its Last
// Will, and the retained status says offline.
TEST_F(GatewayProcess, KilledWithSigkillIsReportedOfflineByItsLastWill) {
  Signal(SIGKILL);
  const std::optional<json> offline = NextOffline();
  ASSERT_TRUE(offline);
  EXPECT_EQ((*offline)["session"], json::parse(online_.payload)["session"]);
}

// Stopped by a service manager: it says which signal stopped it, says
// goodbye (its status offline) and ends with status 0.
TEST_F(GatewayProcess, StoppedWithSigtermSaysSoAndLeavesItsStatusOffline) {
  const int status = Signal(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::optional<json> offline = NextOffline();
  ASSERT_TRUE(offline);
  EXPECT_EQ((*offline)["session"], json::parse(online_.payload)["session"]);
  const std::string err = FileText(ErrPath());
  EXPECT_NE(err.find("torva gateway: stopping on SIGTERM\n"), std::string::npos) << err;
}

// The gateway as users run it on the line of these tests' simulator, its
// store in a state folder of the test's own.
class GatewayProcessOnAStore : public GatewayOnALine {
 protected:
  void SetUp() override {
    TestPort port = OpenTestPort();
    serving_.emplace(simulator_, std::move(port.peer));
    std::string job = JobText(broker_.port(), "[store]\nfolder = \"state\"\n");
    job.insert(job.find('\n') + 1, "port = \"" + port.driverName + "\"\n");
    std::ofstream(folder_ / "job.toml") << job;
  }
  void TearDown() override {
    if (pid_ > 0) Stop(SIGKILL);
    GatewayOnALine::TearDown();
  }
  void Start() { pid_ = StartGatewayProcess(folder_ / "job.toml", folder_ / "err.txt"); }
  void Stop(int signal) {
    test_support::EndChild(pid_, signal);
    pid_ = -1;
  }
  // Sets machine 01's speed and waits until the gateway has polled it and committed what it sent.
  void Change(int speed) {
    const int asked = RequestsTo(1);
    simulator_.SetRegister(1, 120, static_cast<std::uint16_t>(speed));
    ASSERT_TRUE(WaitForRequests(1, asked + 3)) << speed;  // two cycles after the one that read it
  }

  TempFolder folder_;
  pid_t pid_ = -1;
};

// The broker away, changes made, the gateway killed and started again, more
// changes, the broker back: every change arrives in order with its poll's
// time stamp; a message that arrives twice is marked a possible repeat; the
// sequence has no gap.
TEST_F(GatewayProcessOnAStore, EveryChangeArrivesInOrderThroughAKillWhileTheBrokerIsAway) {
  auto subscriber = std::make_unique<Subscriber>(broker_.port(), Topic("m/+/data"), "torva-test-keeper");
  simulator_.SetRegister(1, 120, 100);
  Start();
  ASSERT_TRUE(WaitForData(*subscriber, 1, [](const json& v) { return v["speed"] == 100; }));
  subscriber.reset();  // its session and subscription stay with the broker
  broker_.Stop();
  for (int speed = 200; speed <= 600; speed += 100) ASSERT_NO_FATAL_FAILURE(Change(speed));
  Stop(SIGKILL);
  Start();
  for (int speed = 700; speed <= 900; speed += 100) ASSERT_NO_FATAL_FAILURE(Change(speed));
  broker_.Start();
  Subscriber keeper(broker_.port(), Topic("m/+/data"), "torva-test-keeper");
  Received last;
  ASSERT_TRUE(keeper.WaitFor([](const Received& m) { return json::parse(m.payload)["values"].value("speed", 0) == 900; },
                             60s, 0, &last))
      << "the last change never came: " << FileText(folder_ / "err.txt");

  std::map<std::uint64_t, std::vector<json>> bySequence;
  std::vector<int> speeds;
  std::string lastTimeStamp;
  for (const Received& message : keeper.Messages()) {
    const json data = json::parse(message.payload);
    std::vector<json>& copies = bySequence[data["seq"].get<std::uint64_t>()];
    copies.push_back(data);
    if (copies.size() > 1) continue;
    EXPECT_GE(data["ts"].get<std::string>(), lastTimeStamp) << "out of order: " << data.dump();
    lastTimeStamp = data["ts"];
    if (data["values"].contains("speed") && data["values"]["speed"] != 100) speeds.push_back(data["values"]["speed"]);
  }
  EXPECT_EQ(speeds, (std::vector<int>{200, 300, 400, 500, 600, 700, 800, 900}));
  ASSERT_FALSE(bySequence.empty());
  EXPECT_EQ(bySequence.rbegin()->first - bySequence.begin()->first + 1, bySequence.size()) << "a gap in the sequence";
  for (const auto& [sequence, copies] : bySequence) {
    EXPECT_LE(copies.size(), 2u) << sequence;
    if (copies.size() == 2) {
      EXPECT_TRUE(copies[0]["possible_repeat"] == true || copies[1]["possible_repeat"] == true) << sequence;
    }
  }
}

// The gateway as users run it as a service on a port reached through a link
// (as /dev/serial/by-id/... are), the simulated machines behind it while it
// is plugged in.
class GatewayProcessOnALinkedPort : public GatewayOnALine {
 protected:
  void SetUp() override {
    std::string job = JobText(broker_.port());
    job.insert(job.find('\n') + 1, "port = \"" + Link() + "\"\n");
    std::ofstream(folder_ / "job.toml") << job;
  }
  void TearDown() override {
    if (pid_ > 0) {
      test_support::EndChild(pid_, SIGKILL);
    }
    GatewayOnALine::TearDown();
  }
  std::string Link() const { return folder_ / "line"; }
  void PlugIn() {
    std::string path;
    std::unique_ptr<sim::Line> peer = sim::OpenPseudoTerminal(&path);
    ASSERT_NE(peer, nullptr);
    std::filesystem::remove(Link());
    std::filesystem::create_symlink(path, Link());
    serving_.emplace(simulator_, std::move(peer));
  }
  // The program behind the pseudo-terminal gone, and its link with it.
  void Unplug() {
    serving_.reset();
    std::filesystem::remove(Link());
  }
  bool Running() const { return waitpid(pid_, nullptr, WNOHANG) == 0; }
  std::string Err() const { return FileText(folder_ / "err.txt"); }

  TempFolder folder_;
  pid_t pid_ = -1;
};

std::function<bool(const Received&)> LineProblemSays(const std::string& topic, const std::string& part) {
  return [topic, part](const Received& message) {
    if (message.topic != topic) return false;
    const json problem = json::parse(message.payload)["line_problem"];
    return part.empty() ? problem.is_null() : problem.is_string() && problem.get<std::string>().find(part) != std::string::npos;
  };
}

std::function<bool(const Received&)> CommIs(const std::string& topic, const std::string& comm) {
  return [topic, comm](const Received& message) {
    return message.topic == topic && json::parse(message.payload)["comm"] == comm;
  };
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Missing at the start and gone later: the gateway waits for its port,
// says why no machine answers (once an outage), takes the line up again
// when the port is back, and never ends for it.
// Run as the service runs it.
TEST_F(GatewayProcessOnALinkedPort, WaitsForItsPortAndTakesTheLineUpAgainWhenItIsBack) {
  Subscriber subscriber(broker_.port(), Topic("#"));
  pid_ = StartGatewayProcess(folder_ / "job.toml", folder_ / "err.txt", false, {}, GatewayProgram::kServiceProgram);
  const std::string metrics = Topic("metrics");
  const std::string status = Topic("m/01/status");
  Received missing;
  ASSERT_TRUE(subscriber.WaitFor(LineProblemSays(metrics, "does not exist"), kPatience, 0, &missing)) << Err();
  EXPECT_EQ(json::parse(missing.payload)["timeout_ms"], hostside::DefaultTimeoutMs(19200))
      << "the time-out the driver is to be started with";
  EXPECT_TRUE(subscriber.WaitFor(LineProblemSays(Topic("status"), "does not exist"), kPatience));
  EXPECT_TRUE(Running());

  std::size_t mark = subscriber.Messages().size();
  ASSERT_NO_FATAL_FAILURE(PlugIn());
  // Tries back off from a second: the port is taken up within a few.
  ASSERT_TRUE(subscriber.WaitFor(CommIs(status, "answering"), 3 * kPatience, mark)) << Err();
  ASSERT_TRUE(subscriber.WaitFor(LineProblemSays(metrics, ""), kPatience, mark)) << Err();

  mark = subscriber.Messages().size();
  Unplug();
  ASSERT_TRUE(subscriber.WaitFor(LineProblemSays(metrics, "is gone"), kPatience, mark)) << Err();
  EXPECT_TRUE(subscriber.WaitFor(LineProblemSays(Topic("status"), "is gone"), kPatience, mark));
  EXPECT_TRUE(subscriber.WaitFor(CommIs(status, "disabled"), kPatience, mark));
  std::this_thread::sleep_for(3s);  // tries that fail while it is away

  mark = subscriber.Messages().size();
  ASSERT_NO_FATAL_FAILURE(PlugIn());
  ASSERT_TRUE(subscriber.WaitFor(CommIs(status, "answering"), 3 * kPatience, mark)) << Err();
  EXPECT_TRUE(Running());
  const std::string err = Err();
  EXPECT_EQ(Occurrences(err, "does not exist"), 1u) << err;
  EXPECT_EQ(Occurrences(err, "is gone"), 1u) << err;
  EXPECT_EQ(Occurrences(err, "port " + Link() + " open again; machines are probed at once"), 2u) << err;

  // The service manager's stop ends it cleanly, its status offline.
  mark = subscriber.Messages().size();
  kill(pid_, SIGTERM);
  int exitStatus = -1;
  ASSERT_EQ(waitpid(pid_, &exitStatus, 0), pid_);
  pid_ = -1;
  EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0) << exitStatus;
  EXPECT_NE(Err().find("torva gateway: stopping on SIGTERM"), std::string::npos) << Err();
  EXPECT_TRUE(subscriber.WaitFor(
      [&](const Received& m) { return m.topic == Topic("status") && json::parse(m.payload)["online"] == false; },
      kPatience, mark));
}

// A store that cannot be opened or written is said once on standard error
// and in the metrics; the gateway polls on and publishes, its data waiting
// in memory.
TEST(GatewayProcessWithABadStore, SaysSoAndPublishesAllTheSame) {
  struct Case {
    const char* what;
    std::function<void(const std::string& state)> spoil;
    bool unprivileged;
    const char* said;
  };
  const Case cases[] = {
      {"a corrupt database file",
       [](const std::string& state) {
         std::filesystem::create_directory(state);
         std::ofstream(state + "/gateway.db") << std::string(8192, 'z');
       },
       false, "file is not a database"},
      {"a read-only state folder",
       [](const std::string& state) {
         std::filesystem::create_directory(state);
         std::filesystem::permissions(state, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                                 std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
       },
       true, "unable to open database file"},
  };
  for (const Case& c : cases) {
    Broker broker;
    Subscriber subscriber(broker.port(), "torva/cell7/#");
    const TempFolder folder;
    std::filesystem::permissions(folder.path(), std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    std::ofstream(folder / "job.toml") << JobText(broker.port());
    c.spoil(folder / "job.state");
    const pid_t pid = StartGatewayProcess(folder / "job.toml", folder / "err.txt", c.unprivileged);
    Received metrics;
    const bool told = subscriber.WaitFor(
        [](const Received& m) { return m.topic == "torva/cell7/metrics" && json::parse(m.payload)["store_problem"].is_string(); },
        kPatience, 0, &metrics);
    const bool published = subscriber.WaitFor([](const Received& m) { return m.topic == "torva/cell7/m/01/data"; }, kPatience);
    test_support::EndChild(pid, SIGKILL);
    const std::string err = FileText(folder / "err.txt");
    ASSERT_TRUE(told) << c.what << ": " << err;
    EXPECT_NE(json::parse(metrics.payload)["store_problem"].get<std::string>().find(c.said), std::string::npos)
        << c.what << ": " << metrics.payload;
    EXPECT_TRUE(published) << c.what;
    const std::string cannot = "the store cannot be used: ";
    const std::size_t first = err.find(cannot);
    EXPECT_NE(first, std::string::npos) << c.what << ": " << err;
    EXPECT_EQ(err.find(cannot, first + 1), std::string::npos) << c.what << ", told more than once: " << err;
    EXPECT_NE(err.find(c.said), std::string::npos) << c.what << ": " << err;
  }
}

// --state puts the store where it says, whatever the job says; the readings
// the gateway published are in its history.
TEST(GatewayProcessWithAStateFolder, KeepsItsStoreThereAndItsReadingsInTheHistory) {
  Broker broker;
  Subscriber subscriber(broker.port(), "torva/cell7/m/01/data");
  const TempFolder folder;
  std::ofstream(folder / "job.toml") << JobText(broker.port(), "[store]\nfolder = \"unused\"\n");
  const pid_t pid = StartGatewayProcess(folder / "job.toml", folder / "err.txt", false, {"--state", folder / "elsewhere"});
  Received data;
  const bool published = subscriber.WaitFor([](const Received&) { return true; }, kPatience, 0, &data);
  test_support::EndChild(pid, SIGTERM);
  ASSERT_TRUE(published) << FileText(folder / "err.txt");
  EXPECT_TRUE(std::filesystem::exists(folder / "elsewhere/gateway.db"));
  EXPECT_FALSE(std::filesystem::exists(folder / "unused"));
  const json values = json::parse(data.payload)["values"];
  const ToolResult history = RunTool({"history", folder / "elsewhere", "--tag", "speed", "--json"});
  EXPECT_EQ(history.exitCode, 0) << history.err;
  const json first = json::parse(history.out.substr(0, history.out.find('\n')));
  EXPECT_EQ(first["value"], values["speed"]) << history.out;
  EXPECT_EQ(first["ts"], json::parse(data.payload)["ts"]) << "the reading's time is its poll's, as published";
}

// A service's command is fixed: the job's [http] turns the web view and
// /metrics on, as --http does.
TEST(GatewayProcessWithAnHttpTable, ServesTheWebViewAndMetricsWhereTheJobSays) {
  Broker broker;
  const TempFolder folder;
  std::ofstream(folder / "job.toml") << JobText(broker.port(), "[http]\nlisten = \"127.0.0.1:0\"\n");
  const pid_t pid = StartGatewayProcess(folder / "job.toml", folder / "err.txt");
  const std::string said = "torva gateway: web view on http://";
  std::string address;
  test_support::Eventually(
      [&] {
        const std::string err = FileText(folder / "err.txt");
        const std::size_t at = err.find(said);
        if (at == std::string::npos) return false;
        address = err.substr(at + said.size(), err.find('/', at + said.size()) - at - said.size());
        return !address.empty();
      },
      kPatience, 50ms);
  std::optional<std::string> metrics;
  if (!address.empty()) {
    httplib::Client client("http://" + address);
    if (const httplib::Result result = client.Get("/metrics"); result && result->status == 200) metrics = result->body;
  }
  test_support::EndChild(pid, SIGTERM);
  ASSERT_FALSE(address.empty()) << FileText(folder / "err.txt");
  ASSERT_TRUE(metrics) << address;
  EXPECT_NE(metrics->find("torva_line_problem{line=\"cell7\"} 0"), std::string::npos) << *metrics;
}

// A port in use may come free: the gateway ends with the status a service
// manager restarts, not the one of a job that cannot work.
TEST(GatewayProcessWithAnHttpTable, EndsForRestartWhenItsPortIsInUse) {
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  Broker broker;
  const TempFolder folder;
  std::ofstream(folder / "job.toml") << JobText(broker.port(), "[http]\nlisten = \"127.0.0.1:" +
                                                                   std::to_string(ntohs(address.sin_port)) + "\"\n");
  const pid_t pid = StartGatewayProcess(folder / "job.toml", folder / "err.txt");
  int status = 0;
  waitpid(pid, &status, 0);
  close(holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  EXPECT_NE(FileText(folder / "err.txt").find("cannot listen on 127.0.0.1:"), std::string::npos)
      << FileText(folder / "err.txt");
}

// `torva history` reads a store's readings of one tag in a range, from the
// state folder or the job file that names it.
TEST(HistoryTool, ShowsATagsReadingsFromTheStore) {
  const TempFolder folder;
  std::ofstream(folder / "job.toml") << JobText(1883, "[store]\nfolder = \"kept\"\n");
  {
    std::string problem;
    const std::unique_ptr<gateway::Store> store =
        gateway::Store::Open(folder / "kept", gateway::Store::Access::kReadWrite, &problem);
    ASSERT_TRUE(store) << problem;
    const auto noon = *gateway::ReadIsoUtc("2026-12-11T12:00:00Z");
    store->Record("speed", {noon, 1500, ""});
    store->Record("speed", {noon + 1s, std::nullopt, "no-answer"});
    store->Record("speed", {noon + 2h, 1600, ""});
    store->Record("total", {noon, 7, ""});
  }
  const std::vector<std::string> range = {"--tag", "speed", "--from", "2026-12-11T12:00Z", "--to", "2026-12-11T13:00Z"};
  auto run = [&](const std::string& place, const std::string& format) {
    std::vector<std::string> arguments = {"history", place};
    arguments.insert(arguments.end(), range.begin(), range.end());
    if (!format.empty()) arguments.push_back(format);
    return RunTool(arguments);
  };
  const ToolResult csv = run(folder / "kept", "--csv");
  EXPECT_EQ(csv.exitCode, 0) << csv.err;
  EXPECT_EQ(csv.out, "ts,value,error\r\n2026-12-11T12:00:00.000Z,1500,\r\n2026-12-11T12:00:01.000Z,,no-answer\r\n");
  const ToolResult lines = run(folder / "job.toml", "--json");
  EXPECT_EQ(lines.exitCode, 0) << lines.err;
  std::istringstream read(lines.out);
  std::vector<json> records;
  for (std::string line; std::getline(read, line);) records.push_back(json::parse(line));
  ASSERT_EQ(records.size(), 2u) << lines.out;
  EXPECT_EQ(records[0]["ts"], "2026-12-11T12:00:00.000Z");
  EXPECT_EQ(records[0]["value"], 1500);
  EXPECT_EQ(records[0]["error"], "");
  EXPECT_TRUE(records[1]["value"].is_null());
  EXPECT_EQ(records[1]["error"], "no-answer");
  const ToolResult table = run(folder / "job.toml", "");
  EXPECT_NE(table.out.find("no-answer"), std::string::npos) << table.out;

  struct Refusal {
    std::vector<std::string> arguments;
    int exitCode;
    std::string said;
  };
  const Refusal refusals[] = {
      {{"history", folder / "kept"}, 2, "--tag NAME is needed"},
      {{"history", folder / "kept", "--tag", "speed", "--from", "noon"}, 2, "from \"noon\" is no time"},
      {{"history", folder / "nowhere", "--tag", "speed"}, 2, "cannot be read"},
      {{"history", folder.path(), "--tag", "speed"}, 3, "unable to open database file"},
      {{"history", folder / "job.toml", "--tag", "sped"}, 2, "the job has no tag \"sped\" (did you mean \"speed\"?)"},
      {{"history", folder / "kept", "--tag", "sped"}, 2,
       "the store in " + folder / "kept" + " has no readings of \"sped\" (did you mean \"speed\"?)"},
      {{"history", folder / "kept", "--tag", "temperature"}, 2, "has no readings of \"temperature\"\n"},
      {{"history", folder / "moved.toml", "--tag", "speed"}, 3,
       "no store of " + folder / "moved.toml" + " in " + folder / "gone" +
           " (the job's state folder): name the folder the gateway was given with --state: torva history " +
           folder / "moved.toml" + " --state FOLDER --tag NAME"},
  };
  std::ofstream(folder / "moved.toml") << JobText(1883, "[store]\nfolder = \"gone\"\n");
  for (const Refusal& refusal : refusals) {
    const ToolResult refused = RunTool(refusal.arguments);
    EXPECT_EQ(refused.exitCode, refusal.exitCode) << refused.err;
    EXPECT_NE(refused.err.find(refusal.said), std::string::npos) << refused.err;
  }
  std::vector<std::string> elsewhere = {"history", folder / "moved.toml", "--state", folder / "kept"};
  elsewhere.insert(elsewhere.end(), range.begin(), range.end());
  const ToolResult stated = RunTool(elsewhere);
  EXPECT_EQ(stated.exitCode, 0) << stated.err;
  EXPECT_NE(stated.out.find("1500"), std::string::npos) << "--state names the store: " << stated.out;
}

Guard TlsGuard() {
  Guard guard;
  guard.tls = true;
  return guard;
}

class GatewayOverTls : public GatewayOnALine {
 protected:
  GatewayOverTls() : GatewayOnALine(TlsGuard()) {}
  std::string TlsJob() const { return JobText(broker_.guardedPort(), "", "ca_file = \"" + broker_.caFile() + "\"\n"); }
};

TEST_F(GatewayOverTls, WithTheCaThatSignedTheBrokerItPublishesAndTakesWrites) {
  Subscriber subscriber(broker_.port(), "torva/cell7/#");
  simulator_.SetRegister(1, 120, 4321);
  StartGateway(TlsJob());
  EXPECT_TRUE(subscriber.WaitFor([&](const Received& m) { return m.topic == Topic("status") && IsOnline(m); },
                                 kPatience));
  EXPECT_TRUE(WaitForData(subscriber, 1, [](const json& v) { return v["speed"] == 4321; }));
  subscriber.Publish(Topic("tag/speed/set"), "77");
  ASSERT_TRUE(subscriber.WaitFor([&](const Received& m) { return m.topic == Topic("cmd/ack"); }, kPatience));
  EXPECT_EQ(simulator_.Register(1, 120), 77);
}

// libmosquitto's own loop gives up for good after a TLS error, and a broker
// not there yet is one.
TEST_F(GatewayOverTls, ABrokerThatComesUpLaterIsReached) {
  broker_.Stop();
  ConnectGateway(TlsJob());
  ASSERT_TRUE(StepUntil(*gateway_, [&] { return !gateway_->brokerProblem().empty(); })) << "its first attempt found somebody";
  running_ = std::thread([this] { gateway_->Run(stop_); });
  broker_.Start();
  Subscriber subscriber(broker_.port(), Topic("status"));
  EXPECT_TRUE(subscriber.WaitFor(IsOnline, kPatience));
}

class GatewayWithAPassword : public GatewayOnALine {
 protected:
  GatewayWithAPassword() : GatewayOnALine(Guard{false, "plant", "k3y word"}) {}
};

TEST_F(GatewayWithAPassword, OnlyTheRightUserAndPasswordAreLetInAndARefusalIsTold) {
  ASSERT_NO_FATAL_FAILURE(OpenLine(JobText(broker_.guardedPort())));
  Subscriber subscriber(broker_.port(), Topic("status"));
  struct Case {
    const char* brokerKeys;
    bool letIn;
  };
  const Case cases[] = {
      {"username = \"plant\"\npassword = \"k3y word\"\n", true},
      {"username = \"plant\"\npassword = \"k3y words\"\n", false},
      {"username = \"planter\"\npassword = \"k3y word\"\n", false},
      {"", false},
  };
  for (const Case& login : cases) {
    SCOPED_TRACE(login.brokerKeys);
    const std::unique_ptr<Login> tried = LogIn(login.brokerKeys, subscriber);
    gateway::Gateway& gateway = *tried->gateway;
    EXPECT_EQ(tried->online, login.letIn) << gateway.brokerProblem();
    if (!login.letIn) {
      EXPECT_NE(gateway.brokerProblem().find("the broker refuses the gateway"), std::string::npos)
          << gateway.brokerProblem();
    }
    gateway.Stop();
  }
}

Guard ClientCertificateGuard() {
  Guard guard = TlsGuard();
  guard.clientCertificates = true;
  return guard;
}

std::string ClientCertificateKeys(const Broker& broker, const std::string& cert, const std::string& key) {
  return "ca_file = \"" + broker.caFile() + "\"\ncert_file = \"" + cert + "\"\nkey_file = \"" + key + "\"\n";
}

class GatewayWithClientCertificates : public GatewayOnALine {
 protected:
  GatewayWithClientCertificates() : GatewayOnALine(ClientCertificateGuard()) {}
};

// A broker that requires client certificates lets in only the gateway that
// shows one its CA signed; a refusal says what to check, and polling goes on.
TEST_F(GatewayWithClientCertificates, OnlyACertificateOfTheBrokersCaIsLetIn) {
  ASSERT_NO_FATAL_FAILURE(OpenLine(JobText(broker_.guardedPort())));
  Subscriber subscriber(broker_.port(), Topic("status"));
  struct Case {
    std::string brokerKeys;
    bool letIn;
    const char* told;
  };
  const Case cases[] = {
      {ClientCertificateKeys(broker_, broker_.clientCertFile(), broker_.clientKeyFile()), true, ""},
      {ClientCertificateKeys(broker_, broker_.strangerClientCertFile(), broker_.strangerClientKeyFile()), false,
       "does the broker trust the CA that signed cert_file"},
      {"ca_file = \"" + broker_.caFile() + "\"\n", false, "does the broker require a client certificate?"},
  };
  for (const Case& login : cases) {
    SCOPED_TRACE(login.brokerKeys);
    const std::unique_ptr<Login> tried = LogIn(login.brokerKeys, subscriber);
    gateway::Gateway& gateway = *tried->gateway;
    EXPECT_EQ(tried->online, login.letIn) << gateway.brokerProblem();
    // A first attempt whose alert the broker's hang-up overtook has no reason to give; a later one says it.
    EXPECT_TRUE(StepUntil(gateway, [&] { return gateway.brokerProblem().find(login.told) != std::string::npos; }))
        << gateway.brokerProblem();
    if (!login.letIn) {
      const std::uint64_t exchanges = gateway.state().metrics.exchanges;
      EXPECT_TRUE(StepUntil(gateway, [&] { return gateway.state().metrics.exchanges > exchanges + 2; }))
          << "polling stopped while the broker refused the gateway";
    }
    gateway.Stop();
  }
}

// As users run it: told the wrong CA, the gateway says why the broker is
// not reached, keeps polling, and ends on Ctrl-C as ever.
TEST(GatewayProcessOverTls, ABrokerWhoseCertificateIsNotTrustedIsToldAndNeverJoined) {
  Broker broker(TlsGuard());
  char directory[] = "/tmp/torva-gateway-job-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const std::string jobPath = std::string(directory) + "/job.toml";
  std::ofstream(jobPath) << JobText(broker.guardedPort(), "", "ca_file = \"" + broker.strangerCaFile() + "\"\n");
  Subscriber subscriber(broker.port(), "torva/cell7/status");
  ToolRun interrupted;
  interrupted.interruptAfterMs = 3000;
  const auto start = std::chrono::steady_clock::now();
  const ToolResult run = RunTool({"gateway", jobPath}, interrupted);
  // Generous: a stop once waited out libmosquitto's reconnect delay of up to 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("torva gateway: stopping on SIGINT\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("certificate verify failed"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(broker.strangerCaFile()), std::string::npos) << run.err;
  EXPECT_FALSE(subscriber.WaitFor(IsOnline, 0ms));
  std::filesystem::remove_all(directory);
}

// A certificate from another CA, as users run it: refused, and told once
// though the gateway keeps trying.
TEST(GatewayProcessOverTls, AClientCertificateFromAnotherCaIsToldOnce) {
  Broker broker(ClientCertificateGuard());
  char directory[] = "/tmp/torva-gateway-job-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const std::string jobPath = std::string(directory) + "/job.toml";
  std::ofstream(jobPath) << JobText(broker.guardedPort(), "",
                                    ClientCertificateKeys(broker, broker.strangerClientCertFile(),
                                                          broker.strangerClientKeyFile()));
  Subscriber subscriber(broker.port(), "torva/cell7/status");
  ToolRun interrupted;
  interrupted.interruptAfterMs = 4000;  // long enough for the gateway to try again after its first second
  const ToolResult run = RunTool({"gateway", jobPath}, interrupted);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::string told = "does the broker trust the CA that signed cert_file " + broker.strangerClientCertFile();
  const std::size_t first = run.err.find(told);
  EXPECT_NE(first, std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(told, first + 1), std::string::npos) << "told more than once:\n" << run.err;
  EXPECT_FALSE(subscriber.WaitFor(IsOnline, 0ms));
  std::filesystem::remove_all(directory);
}

}  // namespace
