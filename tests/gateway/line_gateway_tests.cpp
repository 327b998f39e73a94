// The gateway's rules in this process, on a clock of the test's own: a line
// of scripted machines and a broker that keeps what it is handed stand
// behind the gateway's two interfaces. Deadband, heartbeat, the probe of a
// disabled machine and its status, the outbox while the broker is away, and
// writes from the broker and the web view through one queue.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gateway/core/face.h"
#include "gateway/core/polled_line.h"
#include "gateway/line_gateway.h"
#include "gateway/line_view.h"
#include "gateway/mqtt/broker_link.h"
#include "gateway/sparkplug/payload.h"
#include "gateway/store/store.h"
#include "gateway/temp_folder.h"
#include "helpers/line_text.h"
#include "support/job_text.h"

namespace {

using namespace std::chrono_literals;
using gateway::Comm;
using gateway::SteadyClock;
using hostside::Outcome;
using nlohmann::json;

constexpr int kTimeoutMs = 100;

// Machines that answer at once, stay silent while absent, and are disabled
// as the driver disables them: a silent block read sets the flag, and a set
// flag sends nothing.
class ScriptedLine final : public gateway::PolledLine {
 public:
  struct Machine {
    bool present = true;
    std::uint16_t flag = 0;
    std::uint16_t statusWord = 0x0101;
    std::map<int, std::uint16_t> registers;
  };

  hostside::BlockRead ReadBlock(int machine, int firstRegister) override {
    Machine& state = machines_[machine];
    operations_.push_back("read " + std::to_string(machine));
    hostside::BlockRead read;
    if (state.flag != 0) {
      read.outcome = Outcome::kDisabled;
      return read;
    }
    read.exchanged = true;
    ++exchanges_[machine];
    if (!state.present) {
      state.flag = 1;
      read.outcome = Outcome::kNoAnswer;
      return read;
    }
    read.outcome = Outcome::kDone;
    read.replyTime = hostside::ReplyTime{10, 1, kTimeoutMs, 19200};
    for (int i = 0; i < hostside::kBlockRegisters; ++i) read.values[static_cast<std::size_t>(i)] = state.registers[firstRegister + i];
    return read;
  }
  // Register by register up to the first failure; read back when asked to
  // verify a done write or after a failure that may have reached the
  // machine, leaving its flag as it was.
  hostside::CheckedWrite WriteWithReadBack(int machine, int firstRegister, std::span<const std::uint16_t> values,
                                           bool verify) override {
    hostside::CheckedWrite write;
    for (std::size_t i = 0; i < values.size() && (i == 0 || write.done()); ++i) {
      write.result = WriteRegister(machine, firstRegister + static_cast<int>(i), values[i]);
      write.writes.push_back(write.result);
    }
    write.checked = write.done() ? verify : write.result.mayHaveReached;
    if (!write.checked) return write;
    const std::uint16_t flag = machines_[machine].flag;
    const int block = firstRegister / hostside::kBlockRegisters * hostside::kBlockRegisters;
    write.readBack.reads.push_back(ReadBlock(machine, block));
    machines_[machine].flag = flag;
    if (write.readBack.reads.back().outcome == Outcome::kDone) {
      write.readBack.words.emplace();
      for (std::size_t i = 0; i < values.size(); ++i) {
        write.readBack.words->push_back(machines_[machine].registers[firstRegister + static_cast<int>(i)]);
      }
    }
    return write;
  }
  std::optional<std::uint16_t> StatusWord(int machine) override { return machines_[machine].statusWord; }
  std::optional<std::uint16_t> CommFlag(int machine) override { return machines_[machine].flag; }
  void Enable(int machine) override { machines_[machine].flag = 0; }
  int timeoutMs() const override { return kTimeoutMs; }
  bool up() const override { return up_; }

  Machine& machine(int number) { return machines_[number]; }
  // The line's port gone (false) or back.
  void SetPortThere(bool there) { up_ = there; }
  int exchanges(int machine) { return exchanges_[machine]; }
  int writes() const { return static_cast<int>(std::count_if(operations_.begin(), operations_.end(), [](const std::string& op) {
    return op.starts_with("write");
  })); }
  std::vector<std::string>& operations() { return operations_; }

 private:
  hostside::WriteResult WriteRegister(int machine, int registerNumber, std::uint16_t value) {
    Machine& state = machines_[machine];
    operations_.push_back("write " + std::to_string(machine));
    hostside::WriteResult result;
    if (state.flag != 0) {
      result.outcome = Outcome::kDisabled;
      return result;
    }
    if (!state.present) {
      result.outcome = Outcome::kNoAnswer;
      result.mayHaveReached = true;
      return result;
    }
    state.registers[registerNumber] = value;
    result.outcome = Outcome::kDone;
    result.replyTime = hostside::ReplyTime{20, 2, kTimeoutMs, 19200};
    return result;
  }

  bool up_ = true;
  std::map<int, Machine> machines_;
  std::map<int, int> exchanges_;
  std::vector<std::string> operations_;
};

// A broker that keeps every message it is handed while it is there.
class KeepingBroker final : public gateway::BrokerLink {
 public:
  bool connected() const override { return connected_; }
  bool Publish(const gateway::Message& message, const std::string& correlationData, int* messageId) override {
    if (!connected_) return false;
    published_.push_back({message, correlationData});
    if (messageId != nullptr) *messageId = static_cast<int>(published_.size());
    return true;
  }
  bool Subscribe(const std::string& pattern) override {
    subscriptions_.push_back(pattern);
    return connected_;
  }
  std::optional<gateway::LinkEvent> Poll() override {
    if (events_.empty()) return std::nullopt;
    gateway::LinkEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
  }
  std::uint64_t published() const override { return published_.size(); }
  // A renewed connection is a new attempt, connected at once.
  void Renew(const gateway::Message& farewell) override {
    Publish(farewell, "", nullptr);
    ++attempt_;
    events_.push_back(gateway::LinkEvent{gateway::LinkEvent::kDisconnected, {}, {}});
    events_.push_back(gateway::LinkEvent{gateway::LinkEvent::kConnected, {}, {}, attempt_});
  }

  // Unannounced, the connection is up before the gateway's thread hears of it (Announce).
  void Connect(bool announced = true) {
    connected_ = true;
    if (announced) Announce();
  }
  void Announce() { events_.push_back(gateway::LinkEvent{gateway::LinkEvent::kConnected, {}, {}}); }
  void Drop() { connected_ = false; }
  void Disconnect() {
    Drop();
    events_.push_back(gateway::LinkEvent{gateway::LinkEvent::kDisconnected, {}, {}});
  }
  // The broker's acknowledgements of everything handed to it so far.
  void AcknowledgeAll() {
    for (; acknowledged_ < published_.size(); ++acknowledged_) {
      events_.push_back(gateway::LinkEvent{gateway::LinkEvent::kAcknowledged, {}, {}, 0, static_cast<int>(acknowledged_ + 1)});
    }
  }
  void Deliver(const std::string& topic, const std::string& payload, const std::string& responseTopic = "") {
    events_.push_back(gateway::LinkEvent{gateway::LinkEvent::kMessage, {topic, payload, false, responseTopic, "c"}, {}});
  }

  struct Sent {
    gateway::Message message;
    std::string correlationData;
  };
  // The payloads published on `topic`, from the `from`th message on.
  std::vector<json> On(const std::string& topic, std::size_t from = 0) const {
    std::vector<json> payloads;
    for (std::size_t i = from; i < published_.size(); ++i) {
      if (published_[i].message.topic == topic) payloads.push_back(json::parse(published_[i].message.payload));
    }
    return payloads;
  }
  const std::vector<Sent>& sent() const { return published_; }
  const std::vector<std::string>& subscriptions() const { return subscriptions_; }

 private:
  bool connected_ = false;
  std::uint64_t attempt_ = 0;
  std::deque<gateway::LinkEvent> events_;
  std::vector<Sent> published_;
  std::vector<std::string> subscriptions_;
  std::size_t acknowledged_ = 0;
};

// speed (01 0120, deadband 5, writable) and total (01 0128, u32) every
// 100 ms; setpoint (02 0000, i16 x0.1, writable) every 1000 ms; machines
// are probed every 500 ms, data goes out at least every 400 ms.
std::string JobText(int bufferMessages = 100) {
  using namespace test_support;
  return LineSection("cell7", "probe_interval_ms = 500\n") +
         Section("publish", "heartbeat_ms = 400\nmetrics_ms = 60000\nbuffer_messages = " +
                                std::to_string(bufferMessages) + "\n") +
         GroupSection("fast", 100, {kSpeedTag, kTotalTag}) + GroupSection("slow", 1000, {kSetpointTag});
}

class GatewayRules : public testing::Test {
 protected:
  explicit GatewayRules(int bufferMessages = 100)
      : job_(gateway::ReadJobText(JobText(bufferMessages), "job.toml")),
        gateway_(job_, line_, broker_, gateway::FactsOf(job_, "test", "1")) {
    broker_.Connect();
  }

  // Steps every `every` until `until` after the start of the test's clock.
  void StepThrough(SteadyClock::duration until, SteadyClock::duration every = 100ms) {
    for (; elapsed_ <= until; elapsed_ += every) gateway_.Step(kStart + elapsed_);
  }
  std::vector<int> SpeedsPublished(std::size_t from = 0) const {
    std::vector<int> speeds;
    for (const json& data : broker_.On("torva/cell7/m/01/data", from)) speeds.push_back(data["values"]["speed"]);
    return speeds;
  }

  static constexpr SteadyClock::time_point kStart = SteadyClock::time_point{} + 1h;
  SteadyClock::duration elapsed_{};
  ScriptedLine line_;
  KeepingBroker broker_;
  gateway::Job job_;
  gateway::LineGateway gateway_;
};

TEST_F(GatewayRules, ValuesGoOutWhenTheyMoveBeyondTheDeadbandAndAtTheHeartbeat) {
  line_.machine(1).registers[120] = 1000;
  StepThrough(0ms);
  EXPECT_EQ(SpeedsPublished(), std::vector<int>{1000}) << "the first value goes out at once";
  line_.machine(1).registers[120] = 1004;
  StepThrough(200ms);
  EXPECT_EQ(SpeedsPublished(), std::vector<int>{1000}) << "a move within the deadband of 5 went out";
  line_.machine(1).registers[120] = 1006;
  StepThrough(300ms);
  EXPECT_EQ(SpeedsPublished(), (std::vector<int>{1000, 1006}));
  // Unchanged from here: the heartbeat of 400 ms alone, at 700, 1100, 1500 and 1900 ms.
  StepThrough(2000ms);
  EXPECT_EQ(SpeedsPublished(), (std::vector<int>{1000, 1006, 1006, 1006, 1006, 1006}));
  const std::vector<json> data = broker_.On("torva/cell7/m/01/data");
  for (std::size_t i = 1; i < data.size(); ++i) {
    EXPECT_GT(data[i]["seq"], data[i - 1]["seq"]) << "the gateway's sequence, shared by its machines";
    EXPECT_EQ(data[i]["replayed"], false);
    EXPECT_EQ(data[i]["group"], "fast");
  }
}

TEST_F(GatewayRules, AnErrorGoesOutAtOnceAndSoDoesTheValueThatFollowsIt) {
  line_.machine(2).registers[0] = 50;
  StepThrough(0ms);
  line_.machine(2).present = false;
  StepThrough(1000ms);
  line_.machine(2).present = true;
  StepThrough(2000ms);
  const std::vector<json> data = broker_.On("torva/cell7/m/02/data");
  ASSERT_EQ(data.size(), 3u) << "value, error, value again: the slow group is read every second";
  EXPECT_EQ(data[0]["values"]["setpoint"], 5);
  EXPECT_EQ(data[1]["errors"]["setpoint"], "no-answer");
  EXPECT_TRUE(data[1]["values"].empty());
  EXPECT_EQ(data[2]["values"]["setpoint"], 5);
}

// Machine 02 stops answering: the driver disables it; it is tried once per
// probe interval, and its status says "disabled" throughout, whatever
// renders it (a reconnection, the view) between a probe and its reply.
// Once it answers a probe it is online again.
TEST_F(GatewayRules, ADisabledMachineIsProbedOncePerIntervalAndComesBackOnline) {
  gateway::LineView view;
  gateway_.Show(view);
  line_.machine(2).present = false;
  StepThrough(0ms);
  ASSERT_EQ(gateway_.state().Machine(2).comm(), Comm::kDisabled);
  const int first = line_.exchanges(2);
  for (int probe = 1; probe <= 3; ++probe) {
    StepThrough(probe * 1000ms - 100ms, 50ms);  // the probe is due at 500 ms, the slow group reads at 1000
    broker_.Drop();
    broker_.Connect();  // the retained statuses go out again, between the probe and its read
    StepThrough(probe * 1000ms - 50ms, 50ms);
    EXPECT_EQ(view.Machines()[1]["comm"], "disabled") << "probe " << probe;
  }
  StepThrough(3000ms, 50ms);
  EXPECT_EQ(line_.exchanges(2) - first, 3) << "one probe a slow cycle: its interval is longer than the probe's";
  const std::vector<json> statuses = broker_.On("torva/cell7/m/02/status");
  const auto disabled = std::find_if(statuses.begin(), statuses.end(),
                                     [](const json& status) { return status["comm"] == "disabled"; });
  ASSERT_NE(disabled, statuses.end());
  EXPECT_GE(statuses.end() - disabled, 4) << "published again on each of three reconnections";
  for (auto status = disabled; status != statuses.end(); ++status) {
    EXPECT_EQ((*status)["comm"], "disabled") << status->dump();
    EXPECT_EQ((*status)["online"], false);
  }

  line_.machine(2).present = true;
  StepThrough(4000ms, 50ms);
  const gateway::MachineState& back = gateway_.state().Machine(2);
  EXPECT_EQ(back.comm(), Comm::kAnswering);
  EXPECT_TRUE(back.lastGood.has_value());
  const std::vector<json> after = broker_.On("torva/cell7/m/02/status");
  EXPECT_EQ(after.back()["comm"], "answering");
  EXPECT_EQ(after.back()["online"], true);
  EXPECT_EQ(after.back()["status_word"], 0x0101);
  EXPECT_EQ(view.Machines()[1]["comm"], "answering");
}

// A device server away silences every machine: the metrics say why, and
// once it is back the disabled machines are probed at once, not a probe
// interval later.
TEST_F(GatewayRules, ALineBehindAServerThatIsAwayIsSaidAndProbedAtOnceWhenBack) {
  gateway::LineView view;
  gateway_.Show(view);
  line_.machine(1).present = false;
  line_.machine(2).present = false;
  StepThrough(0ms);
  const std::string away = "device server tcp://10.0.0.7:4001 is away: Connection refused";
  gateway_.SetLineProblem(away, kStart + elapsed_);
  EXPECT_EQ(view.Metrics()["line_problem"], away);
  ASSERT_EQ(gateway_.state().Machine(1).comm(), Comm::kDisabled);
  StepThrough(200ms, 50ms);  // machine 01's probe is due at 500 ms

  line_.machine(1).present = true;
  line_.machine(2).present = true;
  const int before = line_.exchanges(1);
  gateway_.SetLineProblem("", kStart + elapsed_);
  EXPECT_TRUE(view.Metrics()["line_problem"].is_null());
  StepThrough(elapsed_ + 100ms, 100ms);  // the fast group's next cycle
  EXPECT_GE(line_.exchanges(1) - before, 1) << "probed in the first cycle after the server came back";
  EXPECT_EQ(gateway_.state().Machine(1).comm(), Comm::kAnswering);
}

// A start does not flip the retained status a machine has from the last
// run: it goes out once this run has tried the machine.
TEST_F(GatewayRules, AStartLeavesEachMachinesRetainedStatusUntilTheMachineIsTried) {
  line_.machine(2).present = false;
  StepThrough(0ms);
  const std::vector<json> first = broker_.On("torva/cell7/m/01/status");
  const std::vector<json> second = broker_.On("torva/cell7/m/02/status");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(first.front()["comm"], "answering") << first.front().dump();
  EXPECT_EQ(second.front()["comm"], "disabled") << second.front().dump();
}

// The connection may be up before the gateway's thread hears of it; what
// was polled in between waits until the statuses have gone out.
TEST_F(GatewayRules, AfterTheBrokerIsBackTheStatusesGoOutBeforeAnyData) {
  StepThrough(0ms);
  broker_.Disconnect();
  line_.machine(1).registers[120] = 500;
  StepThrough(300ms);
  const std::size_t back = broker_.sent().size();
  broker_.Connect(false);
  StepThrough(500ms);
  broker_.Announce();
  StepThrough(600ms);
  std::vector<std::string> topics;
  for (std::size_t i = back; i < broker_.sent().size(); ++i) topics.push_back(broker_.sent()[i].message.topic);
  const auto firstData = std::find_if(topics.begin(), topics.end(),
                                      [](const std::string& topic) { return topic.ends_with("/data"); });
  ASSERT_NE(firstData, topics.end());
  for (const char* status : {"torva/cell7/status", "torva/cell7/m/01/status", "torva/cell7/m/02/status"}) {
    EXPECT_LT(std::find(topics.begin(), topics.end(), status), firstData) << status;
  }
  EXPECT_EQ(SpeedsPublished(back).front(), 500);
}

// The line's port gone: nothing is asked of it, every machine stands
// disabled, its tags say so, a write is answered "disabled" with nothing
// sent; back, every machine is probed at once.
TEST_F(GatewayRules, ALineWhosePortIsGoneReachesNoMachineUntilItIsBack) {
  gateway::LineView view;
  gateway_.Show(view);
  line_.machine(1).registers[120] = 700;
  StepThrough(0ms);
  line_.SetPortThere(false);
  const std::string gone = "port /dev/ttyUSB0 is gone (its adapter unplugged, or the program that provides it stopped)";
  const std::size_t mark = broker_.sent().size();
  gateway_.SetLineProblem(gone, kStart + elapsed_);
  const std::size_t operations = line_.operations().size();
  StepThrough(1000ms);
  broker_.Deliver("torva/cell7/tag/speed/set", "710");
  StepThrough(1100ms);
  EXPECT_EQ(line_.operations().size(), operations) << "the line was asked while its port was gone";
  EXPECT_EQ(view.Metrics()["line_problem"], gone);
  const std::vector<json> lineStatuses = broker_.On("torva/cell7/status", mark);
  ASSERT_EQ(lineStatuses.size(), 1u) << "the retained line status says it at once";
  EXPECT_EQ(lineStatuses[0]["line_problem"], gone);
  EXPECT_EQ(lineStatuses[0]["online"], true);
  for (const int machine : {1, 2}) EXPECT_EQ(gateway_.state().Machine(machine).comm(), Comm::kDisabled) << machine;
  const std::vector<json> statuses = broker_.On("torva/cell7/m/01/status", mark);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back()["comm"], "disabled");
  const std::vector<json> data = broker_.On("torva/cell7/m/01/data", mark);
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(data.front()["errors"]["speed"], "disabled");
  const std::vector<json> acks = broker_.On("torva/cell7/cmd/ack", mark);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0]["ok"], false);
  EXPECT_EQ(acks[0]["code"], "disabled");
  EXPECT_FALSE(acks[0].contains("note")) << "nothing was sent, so nothing may have reached the machine";

  line_.SetPortThere(true);
  gateway_.SetLineProblem("", kStart + elapsed_);
  StepThrough(elapsed_ + 100ms);
  EXPECT_EQ(gateway_.state().Machine(1).comm(), Comm::kAnswering);
  EXPECT_EQ(broker_.On("torva/cell7/m/01/status").back()["comm"], "answering");
  EXPECT_TRUE(broker_.On("torva/cell7/status").back()["line_problem"].is_null());
  EXPECT_EQ(line_.machine(1).registers[120], 700) << "a write refused while the port was gone was carried out later";
}

TEST_F(GatewayRules, AMachineNeverSeenStaysNeverSeenUntilItAnswersOrIsDisabled) {
  gateway::LineView view;
  gateway_.Show(view);
  for (const json& machine : view.Machines()) EXPECT_EQ(machine["comm"], "never-seen");
  StepThrough(0ms);
  for (const json& machine : view.Machines()) EXPECT_EQ(machine["comm"], "answering");
}

class GatewayRulesWithASmallOutbox : public GatewayRules {
 protected:
  GatewayRulesWithASmallOutbox() : GatewayRules(4) {}
};

// While the broker is away data waits, the oldest going first beyond the
// bound; back, the retained statuses go out, then what waited in the order
// it was polled and marked replayed, then new data.
TEST_F(GatewayRulesWithASmallOutbox, DataWaitsForTheBrokerInOrderWithinItsBound) {
  StepThrough(0ms);
  broker_.Drop();
  const std::size_t mark = broker_.sent().size();
  for (int value = 100; value <= 600; value += 100) {
    line_.machine(1).registers[120] = static_cast<std::uint16_t>(value);
    StepThrough(elapsed_);
  }
  EXPECT_EQ(broker_.sent().size(), mark) << "published to a broker that is away";
  EXPECT_EQ(gateway_.publisher().outbox().size(), 4u);
  EXPECT_EQ(gateway_.publisher().outbox().dropped(), 2u);

  broker_.Connect();
  line_.machine(1).registers[120] = 700;
  StepThrough(elapsed_);
  std::vector<std::string> topics;
  for (std::size_t i = mark; i < broker_.sent().size(); ++i) topics.push_back(broker_.sent()[i].message.topic);
  const std::vector<std::string> expected = {
      "torva/cell7/status",       "torva/cell7/m/01/status",  "torva/cell7/m/02/status",
      "torva/cell7/m/01/data",    "torva/cell7/m/01/data",    "torva/cell7/m/01/data",
      "torva/cell7/m/01/data",    "torva/cell7/m/01/data"};
  EXPECT_EQ(topics, expected);
  EXPECT_EQ(SpeedsPublished(mark), (std::vector<int>{300, 400, 500, 600, 700})) << "the oldest two went";
  const std::vector<json> data = broker_.On("torva/cell7/m/01/data", mark);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(data[i]["replayed"], true) << i;
  EXPECT_EQ(data[4]["replayed"], false);
  EXPECT_EQ(broker_.subscriptions(), (std::vector<std::string>{"torva/cell7/cmd", "torva/cell7/tag/+/set",
                                                                "torva/cell7/cmd", "torva/cell7/tag/+/set"}));
}

json LastAck(const KeepingBroker& broker, const std::string& topic = "torva/cell7/cmd/ack") {
  const std::vector<json> acks = broker.On(topic);
  return acks.empty() ? json() : acks.back();
}

TEST_F(GatewayRules, ACommandRepeatedWithItsIdIsAnsweredAgainAndNotWrittenAgain) {
  StepThrough(0ms);
  broker_.Deliver("torva/cell7/cmd", R"({"id":"job-1","tag":"speed","value":1500,"verify":true})");
  StepThrough(elapsed_);
  const json first = LastAck(broker_);
  EXPECT_EQ(first["ok"], true) << first.dump();
  EXPECT_EQ(first["read_back"], 1500);
  EXPECT_EQ(line_.writes(), 1);

  line_.machine(1).registers[120] = 7;
  broker_.Deliver("torva/cell7/cmd", R"({"id":"job-1","tag":"speed","value":1600})", "plant/replies");
  StepThrough(elapsed_);
  EXPECT_EQ(line_.writes(), 1) << "written again";
  EXPECT_EQ(line_.machine(1).registers[120], 7);
  const std::vector<json> replies = broker_.On("plant/replies");
  ASSERT_EQ(replies.size(), 1u) << "the repeat was not answered";
  EXPECT_EQ(replies[0], first) << "the repeat's answer is the first one's";
  const auto reply = std::find_if(broker_.sent().begin(), broker_.sent().end(),
                                  [](const KeepingBroker::Sent& sent) { return sent.message.topic == "plant/replies"; });
  EXPECT_EQ(reply->correlationData, "c") << "the repeat's own correlation data";

  broker_.Deliver("torva/cell7/cmd", R"({"id":"job-2","tag":"total","value":1})");
  broker_.Deliver("torva/cell7/cmd", R"({"id":"job-2","tag":"speed","value":1})");
  StepThrough(elapsed_);
  const std::vector<json> acks = broker_.On("torva/cell7/cmd/ack");
  ASSERT_EQ(acks.size(), 3u);
  EXPECT_EQ(acks[1]["code"], "not-writable");
  EXPECT_EQ(acks[2], acks[1]) << "a refusal is answered again alike";
  EXPECT_EQ(line_.writes(), 1);
}

// A face of its own, as a new face plugs in: it records what it is shown and
// asks for a write the way a client of its would.
class RecordingFace final : public gateway::Face {
 public:
  void Attach(const gateway::FaceContext& context) override { context_.emplace(context); }
  gateway::FaceTrouble Start() override {
    said.push_back("start");
    return {};
  }
  void Stop() override { said.push_back("stop"); }
  void Serve(SteadyClock::time_point) override {
    if (!asked) return;
    gateway::WriteRequest request{gateway::WriteRequest::Form::kCommand, "", *asked, "", {}};
    request.replyTo = [this](const gateway::Acknowledgement& ack) { answers.push_back(ack); };
    context_->writes.Push(std::move(request));
    asked.reset();
  }
  void MachineChanged(const gateway::MachineState& machine) override {
    said.push_back("machine " + std::to_string(machine.machine));
  }
  void TagRead(std::size_t tag) override {
    const gateway::TagState& read = context_->state.tags[tag];
    said.push_back(context_->job.tags[tag].name + (read.value ? "=" + std::to_string(*read.value) : " failed"));
  }
  void MachineRead(int machine, std::size_t group, SteadyClock::time_point) override {
    said.push_back("read " + std::to_string(machine) + " " + context_->job.groups[group].name);
  }
  void LineProblemChanged() override { said.push_back("problem " + context_->state.metrics.lineProblem); }
  void MetricsChanged(const gateway::FaceFigures& figures) override { brokerShown = figures.broker.connected; }

  std::vector<std::string> said;
  std::optional<std::string> asked;  // the command asked for at the next pass
  std::vector<gateway::Acknowledgement> answers;
  bool brokerShown = false;

 private:
  std::optional<gateway::FaceContext> context_;
};

// A face added from outside sees the line as the built-in faces do, in the
// poll's order; its write goes ahead of the next poll and is answered to it
// alone; it starts and stops with the others.
TEST_F(GatewayRules, AFaceAddedSeesTheLineAndHasItsWritesCarriedOut) {
  RecordingFace face;
  gateway_.AddFace(face);
  EXPECT_TRUE(face.brokerShown) << "the broker's figures, which the JSON topics' face adds, shown at once";
  ASSERT_EQ(gateway_.Start().what, "");
  line_.machine(1).registers[120] = 1000;
  line_.machine(2).registers[0] = 50;
  StepThrough(0ms);
  const std::vector<std::string> firstPoll = {"start", "machine 1", "speed=1000.000000", "total=0.000000",
                                              "read 1 fast", "machine 2", "setpoint=5.000000", "read 2 slow"};
  EXPECT_EQ(std::vector<std::string>(face.said.begin(), face.said.begin() + std::min<std::size_t>(8, face.said.size())),
            firstPoll);

  const std::size_t before = broker_.On("torva/cell7/cmd/ack").size();
  face.asked = R"({"id":"face-1","tag":"speed","value":1234,"verify":true})";
  StepThrough(elapsed_);
  ASSERT_EQ(face.answers.size(), 1u);
  EXPECT_TRUE(face.answers[0].ok) << face.answers[0].code;
  EXPECT_EQ(face.answers[0].readBack, std::optional<std::optional<double>>(1234.0));
  EXPECT_EQ(line_.machine(1).registers[120], 1234);
  EXPECT_EQ(broker_.On("torva/cell7/cmd/ack").size(), before) << "the broker heard an answer that was not its to hear";

  face.asked = R"({"id":"face-2","tag":"total","value":1})";
  StepThrough(elapsed_);
  ASSERT_EQ(face.answers.size(), 2u);
  EXPECT_EQ(face.answers[1].code, "not-writable");

  face.said.clear();
  gateway_.SetLineProblem("port /dev/ttyUSB0 is gone", kStart + elapsed_);
  gateway_.Stop();
  EXPECT_EQ(face.said, (std::vector<std::string>{"problem port /dev/ttyUSB0 is gone", "stop"}));
}

TEST_F(GatewayRules, SetValuesAreBoundedAndWrittenAsCommandValuesAre) {
  StepThrough(0ms);
  struct Case {
    std::string payload;
    std::optional<int> written;  // none: refused as a bad request
  };
  const Case cases[] = {
      {" 42\n", 42},
      {"1e3", 1000},
      {"-0", 0},
      {std::string(4094, ' ') + "77", 77},
      {std::string(100000, '0') + "7", std::nullopt},
      {std::string(4095, ' ') + "77", std::nullopt},
      {"007", std::nullopt},
      {"+5", std::nullopt},
      {".5", std::nullopt},
      {"0x10", std::nullopt},
      {"\"5\"", std::nullopt},
      {"[5]", std::nullopt},
      {"1e400", std::nullopt},
  };
  for (const Case& c : cases) {
    line_.machine(1).registers[120] = 9;
    broker_.Deliver("torva/cell7/tag/speed/set", c.payload);
    StepThrough(elapsed_);
    const json ack = LastAck(broker_);
    const std::string shown = c.payload.substr(0, 20) + (c.payload.size() > 20 ? "..." : "");
    if (c.written) {
      EXPECT_EQ(ack["ok"], true) << shown << ": " << ack.dump();
      EXPECT_EQ(line_.machine(1).registers[120], *c.written) << shown;
    } else {
      EXPECT_EQ(ack["code"], "bad-request") << shown << ": " << ack.dump();
      EXPECT_EQ(line_.machine(1).registers[120], 9) << shown;
    }
  }
}

// The web view's writes and the broker's go through one queue, in the order
// they came, ahead of the next poll's exchanges; each answered where it came from.
TEST_F(GatewayRules, WritesFromTheWebAndTheBrokerShareOneQueueAheadOfThePolls) {
  gateway::LineView view;
  gateway_.Show(view);
  StepThrough(0ms);
  line_.operations().clear();
  std::optional<std::future<gateway::Acknowledgement>> web =
      view.SubmitWrite(R"({"tag":"setpoint","value":-2.5})", "web-1");
  ASSERT_TRUE(web);
  broker_.Deliver("torva/cell7/tag/speed/set", "11");
  std::optional<std::future<gateway::Acknowledgement>> refused = view.SubmitWrite("not json", "web-2");
  ASSERT_TRUE(refused);
  StepThrough(elapsed_);
  ASSERT_GE(line_.operations().size(), 3u);
  EXPECT_EQ(std::vector<std::string>(line_.operations().begin(), line_.operations().begin() + 3),
            (std::vector<std::string>{"write 2", "write 1", "read 1"}));
  ASSERT_EQ(web->wait_for(0s), std::future_status::ready);
  const gateway::Acknowledgement written = web->get();
  EXPECT_TRUE(written.ok);
  EXPECT_EQ(written.id, "web-1");
  EXPECT_EQ(line_.machine(2).registers[0], static_cast<std::uint16_t>(-25));
  EXPECT_EQ(line_.machine(1).registers[120], 11);
  EXPECT_EQ(LastAck(broker_)["tag"], "speed");
  const gateway::Acknowledgement bad = refused->get();
  EXPECT_EQ(bad.code, "bad-request");
  EXPECT_EQ(gateway_.state().metrics.commandsRefused, 1u);

  // Beyond the bound of waiting web writes: refused at once; closed: answered as stopped.
  std::vector<std::future<gateway::Acknowledgement>> waiting;
  for (std::size_t i = 0; i < gateway::WriteQueue::kWebWritesWaiting; ++i) {
    waiting.push_back(*view.SubmitWrite(R"({"tag":"speed","value":1})", "w"));
  }
  EXPECT_FALSE(view.SubmitWrite(R"({"tag":"speed","value":1})", "w"));
  view.Close();
  for (auto& ack : waiting) EXPECT_EQ(ack.get().code, "stopped");
  EXPECT_FALSE(view.SubmitWrite(R"({"tag":"speed","value":1})", "w"));
  EXPECT_EQ(line_.machine(1).registers[120], 11);
}

// A write that fails after its values may have gone out says so, with what
// a read-back found.
TEST_F(GatewayRules, AFailedWriteSaysItMayHaveReachedTheMachine) {
  StepThrough(0ms);
  line_.machine(1).present = false;
  broker_.Deliver("torva/cell7/cmd", R"({"id":"w","tag":"speed","value":3})");
  StepThrough(elapsed_);
  const json ack = LastAck(broker_);
  EXPECT_EQ(ack["ok"], false);
  EXPECT_EQ(ack["code"], "no-answer");
  EXPECT_EQ(ack["note"], "may have reached the machine");
  EXPECT_TRUE(ack["read_back"].is_null());
}

std::optional<gateway::sparkplug::Payload> DecodeBytes(const std::string& bytes) {
  return gateway::sparkplug::Decode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// The line as a Sparkplug B edge node on a broker of its own, on the test's clock.
class SparkplugRules : public testing::Test {
 protected:
  explicit SparkplugRules(int bufferMessages = 100)
      : job_(gateway::ReadJobText(JobText(bufferMessages) + "[sparkplug]\ngroup_id = \"plant\"\n", "job.toml")),
        gateway_(job_, line_, broker_, gateway::FactsOf(job_, "test", "1"), &sparkplug_) {
    broker_.Connect();
    sparkplug_.Connect();
  }
  void StepThrough(SteadyClock::duration until, SteadyClock::duration every = 100ms) {
    for (; elapsed_ <= until; elapsed_ += every) {
      line_.machine(1).registers[120] = static_cast<std::uint16_t>(1000 + 10 * (elapsed_ / every % 2));
      gateway_.Step(kStart + elapsed_);
    }
  }
  struct Decoded {
    std::string type;
    gateway::sparkplug::Payload payload;
  };
  // What the edge node published, from the `from`th message on.
  std::vector<Decoded> Published(std::size_t from = 0) const {
    std::vector<Decoded> decoded;
    for (std::size_t i = from; i < sparkplug_.sent().size(); ++i) {
      const std::string& bytes = sparkplug_.sent()[i].message.payload;
      std::optional<gateway::sparkplug::Payload> payload = DecodeBytes(bytes);
      EXPECT_TRUE(payload) << sparkplug_.sent()[i].message.topic;
      const std::string& topic = sparkplug_.sent()[i].message.topic;
      const std::size_t type = topic.find('/', topic.find('/') + 1) + 1;  // "spBv1.0/{group}/{type}/..."
      decoded.push_back({topic.substr(type, topic.find('/', type) - type), payload.value_or(gateway::sparkplug::Payload{})});
    }
    return decoded;
  }

  static constexpr SteadyClock::time_point kStart = SteadyClock::time_point{} + 1h;
  SteadyClock::duration elapsed_{};
  ScriptedLine line_;
  KeepingBroker broker_;
  KeepingBroker sparkplug_;
  gateway::Job job_;
  gateway::LineGateway gateway_;
};

// seq runs 0 to 255 across the node's messages and starts again at 0; only
// a birth of the node sets it to 0.
TEST_F(SparkplugRules, SeqCountsEveryMessageOfTheSessionAndWrapsAfter255) {
  StepThrough(40s);
  const std::vector<Decoded> published = Published();
  ASSERT_GT(published.size(), 300u);
  ASSERT_EQ(published[0].type, "NBIRTH");
  EXPECT_EQ(published[0].payload.seq, 0u);
  int wraps = 0;
  for (std::size_t i = 1; i < published.size(); ++i) {
    ASSERT_NE(published[i].type, "NBIRTH");
    ASSERT_EQ(published[i].payload.seq, (*published[i - 1].payload.seq + 1) % 256) << i << " " << published[i].type;
    wraps += published[i].payload.seq == 0u;
  }
  EXPECT_GE(wraps, 1);
}

class SparkplugRulesWithASmallBuffer : public SparkplugRules {
 protected:
  SparkplugRulesWithASmallBuffer() : SparkplugRules(5) {}
};

// While the broker is away, the newest changes wait, as many as the buffer
// holds; after the births they go out historical, but for the last read,
// which the birth shows.
TEST_F(SparkplugRulesWithASmallBuffer, WhileTheBrokerIsAwayTheNewestChangesWaitAndFollowTheBirthsAsHistory) {
  StepThrough(300ms);
  sparkplug_.Drop();
  StepThrough(2s);
  const gateway::sparkplug::EdgeNode& node = *gateway_.edgeNode();
  EXPECT_EQ(node.historicalWaiting(), 5u);
  EXPECT_GT(node.historicalDropped(), 0u);
  const std::size_t mark = sparkplug_.sent().size();
  sparkplug_.Connect();
  StepThrough(2s + 100ms);
  const std::vector<Decoded> published = Published(mark);
  ASSERT_GE(published.size(), 4u);
  EXPECT_EQ(published[0].type, "NBIRTH");
  EXPECT_EQ(published[1].type, "DBIRTH");
  std::size_t historical = 0;
  for (const Decoded& message : published) {
    for (const auto& metric : message.payload.metrics) {
      if (!metric.historical) continue;
      ++historical;
      EXPECT_EQ(message.type, "DDATA");
      EXPECT_FALSE(metric.name) << "by alias, as all data";
    }
  }
  EXPECT_EQ(historical, 4u);
  EXPECT_EQ(node.historicalWaiting(), 0u);
}

// A gateway on a store, stepped on the test's clock, that ends without a
// word (as a killed one does) when it goes; the store is opened anew each time.
struct StoredGateway {
  StoredGateway(const gateway::Job& job, ScriptedLine& line, KeepingBroker& broker, const std::string& folder)
      : store(gateway::Store::Open(folder, gateway::Store::Access::kReadWrite, &problem)),
        core(job, line, broker, gateway::FactsOf(job, "test", "1")) {
    if (store) core.UseStore(*store);
  }
  // Beyond the commit interval of 100 ms, with room for the time a pass takes: each pass commits.
  void Step() {
    core.Step(kStoredStart + elapsed);
    elapsed += 150ms;
  }
  static constexpr SteadyClock::time_point kStoredStart = SteadyClock::time_point{} + 1h;
  std::string problem;
  std::unique_ptr<gateway::Store> store;
  gateway::LineGateway core;
  SteadyClock::duration elapsed{};
};

// The data of every machine, in the order it was handed over.
std::vector<json> DataOf(const KeepingBroker& broker) {
  std::vector<json> data;
  for (const KeepingBroker::Sent& sent : broker.sent()) {
    if (sent.message.topic.ends_with("/data")) data.push_back(json::parse(sent.message.payload));
  }
  return data;
}

std::vector<int> SpeedsOf(const std::vector<json>& data) {
  std::vector<int> speeds;
  for (const json& message : data) {
    if (message["values"].contains("speed")) speeds.push_back(message["values"]["speed"]);
  }
  return speeds;
}

// Data stays in the store until the broker acknowledges it. A gateway that
// ends and starts again on its store sends what waited in order, with its
// poll's time stamp: first what it had handed over without an acknowledgement,
// marked as a possible repeat, then what never went out; its sequence goes on.
TEST(GatewayOnAStore, DataOutlivesTheGatewayUntilTheBrokerAcknowledgesIt) {
  const TempFolder folder;
  const gateway::Job job = gateway::ReadJobText(JobText(), "job.toml");
  ScriptedLine line;
  std::vector<json> before;
  {
    KeepingBroker broker;
    broker.Connect();
    StoredGateway first(job, line, broker, folder.path());
    ASSERT_TRUE(first.store) << first.problem;
    line.machine(1).registers[120] = 100;
    first.Step();  // machine 01's data committed and handed over at once; 02's waits for the next commit
    broker.Drop();
    for (int speed : {200, 300}) {
      line.machine(1).registers[120] = static_cast<std::uint16_t>(speed);
      first.Step();
    }
    before = DataOf(broker);
    ASSERT_EQ(before.size(), 1u) << "sent uncommitted, or while the broker was away";
    EXPECT_EQ(first.core.publisher().outbox().size(), 4u) << "one unacknowledged, three never handed over";
  }
  {
    KeepingBroker broker;
    broker.Connect();
    StoredGateway second(job, line, broker, folder.path());
    ASSERT_TRUE(second.store) << second.problem;
    EXPECT_EQ(second.core.publisher().outbox().size(), 4u) << "kept across the restart";
    line.machine(1).registers[120] = 400;
    second.Step();
    second.Step();
    const std::vector<json> after = DataOf(broker);
    ASSERT_EQ(after.size(), 6u) << "four that waited, then the new data of machines 01 and 02";
    EXPECT_EQ(SpeedsOf(after), (std::vector<int>{100, 200, 300, 400}));
    const bool possibleRepeats[] = {true, false, false, false, false, false};
    const bool replayed[] = {true, true, true, true, false, false};
    for (std::size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i]["possible_repeat"], possibleRepeats[i]) << i;
      EXPECT_EQ(after[i]["replayed"], replayed[i]) << i;
      EXPECT_EQ(after[i]["seq"], i + 1) << "the sequence goes on across the restart";
    }
    EXPECT_EQ(after[0]["ts"], before[0]["ts"]) << "the poll's own time stamp";

    broker.AcknowledgeAll();
    second.Step();
    EXPECT_EQ(second.core.publisher().outbox().size(), 0u) << "acknowledged, yet kept";
  }
  KeepingBroker third;
  third.Connect();
  StoredGateway again(job, line, third, folder.path());
  again.Step();
  EXPECT_EQ(again.core.publisher().outbox().size(), 2u) << "01's new data unacknowledged, 02's waiting for its commit";
  EXPECT_EQ(DataOf(third).front()["seq"], 7) << "an acknowledged message was sent again";
}

// Data goes out once committed. Commits gather for 100 ms unless the job
// says otherwise; commit_ms = 0 commits after every read that has data.
TEST(GatewayOnAStore, GathersCommitsForAsLongAsTheJobSays) {
  const std::pair<const char*, std::size_t> cases[] = {{"", 1}, {"[store]\ncommit_ms = 0\n", 2}};
  for (const auto& [store, handedAtOnce] : cases) {
    const TempFolder folder;
    const gateway::Job job = gateway::ReadJobText(JobText() + store, "job.toml");
    ScriptedLine line;
    KeepingBroker broker;
    broker.Connect();
    StoredGateway stored(job, line, broker, folder.path());
    ASSERT_TRUE(stored.store) << stored.problem;
    stored.Step();  // machine 01's read, then 02's, within 100 ms
    EXPECT_EQ(DataOf(broker).size(), handedAtOnce) << store;
    EXPECT_EQ(stored.core.publisher().outbox().size(), 2u) << store << ": none acknowledged, none lost";
  }
}

// Another program that holds the store's write lock beyond the gateway's wait.
class StoreLockHolder {
 public:
  explicit StoreLockHolder(const std::string& folder) {
    sqlite3_open(gateway::StoreFileIn(folder).c_str(), &db_);
    locked_ = sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~StoreLockHolder() { sqlite3_close(db_); }  // the transaction rolled back
  StoreLockHolder(const StoreLockHolder&) = delete;
  StoreLockHolder& operator=(const StoreLockHolder&) = delete;
  bool locked() const { return locked_; }

 private:
  sqlite3* db_ = nullptr;
  bool locked_ = false;
};

// A store that fails while the gateway runs leaves the data to memory from
// then on; what was polled since its last commit goes with it, so that no
// change is lost and the sequence has no gap.
TEST(GatewayOnAStore, DataPolledSinceTheLastCommitOutlivesAStoreThatFails) {
  const TempFolder folder;
  const gateway::Job job = gateway::ReadJobText(JobText() + "[store]\ncommit_ms = 0\n", "job.toml");
  ScriptedLine line;
  KeepingBroker broker;
  broker.Connect();
  StoredGateway stored(job, line, broker, folder.path());
  ASSERT_TRUE(stored.store) << stored.problem;
  line.machine(1).registers[120] = 100;
  stored.Step();
  ASSERT_FALSE(stored.store->pending()) << "every read committed";
  {
    const StoreLockHolder holder(folder.path());
    ASSERT_TRUE(holder.locked());
    line.machine(1).registers[120] = 200;
    stored.Step();  // the data's transaction cannot begin
  }
  EXPECT_NE(stored.core.storeProblem().find("database is locked"), std::string::npos) << stored.core.storeProblem();
  line.machine(1).registers[120] = 300;
  stored.Step();
  const std::vector<json> data = DataOf(broker);
  EXPECT_EQ(SpeedsOf(data), (std::vector<int>{100, 200, 300}));
  for (std::size_t i = 0; i < data.size(); ++i) EXPECT_EQ(data[i]["seq"], i + 1) << data[i].dump();
}

// The history keeps what the data said: a value, or the error in its place
// (never the last value of a tag that could not be read), at the data's time stamp.
TEST(GatewayOnAStore, KeepsEachPublishedReadingInTheHistory) {
  const TempFolder folder;
  const gateway::Job job = gateway::ReadJobText(JobText(), "job.toml");
  ScriptedLine line;
  KeepingBroker broker;
  broker.Connect();
  StoredGateway gateway(job, line, broker, folder.path());
  ASSERT_TRUE(gateway.store) << gateway.problem;
  line.machine(2).registers[0] = 50;
  for (const bool present : {true, false, true}) {
    line.machine(2).present = present;
    for (int step = 0; step < 7; ++step) gateway.Step();  // a slow cycle a second: each step 150 ms
  }
  const std::vector<json> data = broker.On("torva/cell7/m/02/data");
  const std::vector<gateway::HistoryPoint> kept =
      gateway.store->History("setpoint", gateway::SystemClock::now() - 1h, gateway::SystemClock::now() + 1h, 100);
  ASSERT_EQ(kept.size(), data.size());
  ASSERT_EQ(kept.size(), 3u) << "value, error, value";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(helpers::IsoUtc(kept[i].at), data[i]["ts"]) << i;
    if (data[i]["errors"].contains("setpoint")) {
      EXPECT_FALSE(kept[i].value) << i;
      EXPECT_EQ(kept[i].error, data[i]["errors"]["setpoint"]) << i;
    } else {
      EXPECT_EQ(kept[i].value, 5) << i;
      EXPECT_EQ(kept[i].error, "") << i;
    }
  }
}

// One run of a Sparkplug gateway on the store in `folder`, stepped by the test.
struct SparkplugRun {
  SparkplugRun(const gateway::Job& job, ScriptedLine& line, const std::string& folder)
      : store(gateway::Store::Open(folder, gateway::Store::Access::kReadWrite, &problem)),
        core(job, line, broker, gateway::FactsOf(job, "test", "1"), &sparkplug) {
    if (store) core.UseStore(*store);
  }
  std::string problem;
  std::unique_ptr<gateway::Store> store;
  KeepingBroker broker;
  KeepingBroker sparkplug;
  gateway::LineGateway core;
};

// A new run on the store takes the bdSeq after the last run's, so that a
// host never takes the late death of the last session for this one's.
TEST(SparkplugOnAStore, ANewRunGoesOnFromTheBdSeqOfTheLast) {
  const TempFolder folder;
  const gateway::Job job = gateway::ReadJobText(JobText() + "[sparkplug]\ngroup_id = \"plant\"\n", "job.toml");
  ScriptedLine line;
  const auto bdSeqOf = [](const std::string& bytes) {
    const std::optional<gateway::sparkplug::Payload> payload = DecodeBytes(bytes);
    return payload ? std::get<std::uint64_t>(payload->metrics.front().value) : 999;
  };
  std::vector<std::uint64_t> births;
  for (int run = 0; run < 3; ++run) {
    SparkplugRun gateway(job, line, folder.path());
    ASSERT_TRUE(gateway.store) << gateway.problem;
    gateway.sparkplug.Connect();
    gateway.core.Step(SteadyClock::time_point{} + 1h);
    ASSERT_FALSE(gateway.sparkplug.sent().empty());
    births.push_back(bdSeqOf(gateway.sparkplug.sent().front().message.payload));
    EXPECT_EQ(bdSeqOf(gateway.core.edgeNode()->DeathOf(0).payload), births.back()) << "the connection's Last Will";
  }
  EXPECT_EQ(births, (std::vector<std::uint64_t>{0, 1, 2}));
}

// What moved while no session stood waits in the store: a new run sends it,
// historical, after its births.
TEST(SparkplugOnAStore, WhatWaitedForASessionOutlivesTheRun) {
  const TempFolder folder;
  const gateway::Job job = gateway::ReadJobText(JobText() + "[sparkplug]\ngroup_id = \"plant\"\n", "job.toml");
  ScriptedLine line;
  std::size_t waited = 0;
  {
    SparkplugRun first(job, line, folder.path());
    ASSERT_TRUE(first.store) << first.problem;
    for (int step = 0; step < 10; ++step) {  // never connected: every change waits
      line.machine(1).registers[120] = static_cast<std::uint16_t>(100 * step);
      first.core.Step(SteadyClock::time_point{} + 1h + step * 150ms);
    }
    waited = first.core.edgeNode()->historicalWaiting();
    ASSERT_GE(waited, 10u) << "speed at every step, and the other tags once";
  }
  SparkplugRun second(job, line, folder.path());
  ASSERT_TRUE(second.store) << second.problem;
  EXPECT_EQ(second.core.edgeNode()->historicalWaiting(), waited) << "kept across the restart";
  // Values of this run's own, so that no birth shows a value that waited.
  line.machine(1).registers[120] = 7000;
  line.machine(1).registers[128] = 7;
  line.machine(2).registers[0] = 7;
  second.sparkplug.Connect();
  for (int step = 0; step < 3; ++step) second.core.Step(SteadyClock::time_point{} + 2h + step * 150ms);
  std::size_t historical = 0;
  for (const KeepingBroker::Sent& sent : second.sparkplug.sent()) {
    const std::optional<gateway::sparkplug::Payload> payload = DecodeBytes(sent.message.payload);
    ASSERT_TRUE(payload);
    for (const gateway::sparkplug::Metric& metric : payload->metrics) historical += metric.historical;
  }
  EXPECT_EQ(historical, waited) << "every metric that waited, after the births";
  EXPECT_EQ(second.core.edgeNode()->historicalWaiting(), 0u);
}

// A store that fails while no session stands leaves to memory the metrics
// kept since its last commit, and they go out historical after the births;
// those it committed wait in it for the next run.
TEST(SparkplugOnAStore, WhatWaitedSinceTheLastCommitOutlivesAStoreThatFails) {
  const TempFolder folder;
  const gateway::Job job =
      gateway::ReadJobText(JobText() + "[store]\ncommit_ms = 0\n[sparkplug]\ngroup_id = \"plant\"\n", "job.toml");
  ScriptedLine line;
  SparkplugRun run(job, line, folder.path());
  ASSERT_TRUE(run.store) << run.problem;
  line.machine(1).registers[120] = 100;
  run.core.Step(SteadyClock::time_point{} + 1h);  // no session: the reads wait, committed
  {
    const StoreLockHolder holder(folder.path());
    ASSERT_TRUE(holder.locked());
    line.machine(1).registers[120] = 200;
    run.core.Step(SteadyClock::time_point{} + 1h + 150ms);  // the store fails with this change in hand
  }
  ASSERT_NE(run.core.storeProblem(), "");
  EXPECT_EQ(run.core.edgeNode()->historicalWaiting(), 1u) << "the change kept since the last commit, in memory";
  line.machine(1).registers[120] = 250;
  run.core.Step(SteadyClock::time_point{} + 1h + 300ms);
  run.sparkplug.Connect();
  for (int step = 3; step < 6; ++step) run.core.Step(SteadyClock::time_point{} + 1h + step * 150ms);
  std::vector<std::uint32_t> historical;
  for (const KeepingBroker::Sent& sent : run.sparkplug.sent()) {
    const std::optional<gateway::sparkplug::Payload> payload = DecodeBytes(sent.message.payload);
    ASSERT_TRUE(payload);
    for (const gateway::sparkplug::Metric& metric : payload->metrics) {
      if (metric.historical) historical.push_back(std::get<std::uint32_t>(metric.value));
    }
  }
  EXPECT_EQ(historical, std::vector<std::uint32_t>{200}) << "200 carried; 250 the birth shows; 100 in the store";
}

// A Sparkplug-only line: the JSON topics neither go out nor wait for a broker.
TEST(SparkplugAlone, NothingWaitsForTheJsonTopics) {
  const gateway::Job job =
      gateway::ReadJobText(JobText() + "[sparkplug]\ngroup_id = \"plant\"\njson_topics = false\n", "job.toml");
  ScriptedLine line;
  KeepingBroker unused;
  KeepingBroker sparkplug;
  gateway::LineGateway core(job, line, unused, gateway::FactsOf(job, "test", "1"), &sparkplug);
  sparkplug.Connect();
  for (int step = 0; step < 20; ++step) {
    line.machine(1).registers[120] = static_cast<std::uint16_t>(100 * step);
    core.Step(SteadyClock::time_point{} + 1h + step * 100ms);
  }
  EXPECT_EQ(core.publisher().outbox().size(), 0u);
  EXPECT_GT(sparkplug.sent().size(), 20u) << "births, and the speed's data at each step";
}

// A DCMD whose write fails, or that is refused, is noted for the gateway to
// tell: its host hears no answer.
TEST_F(SparkplugRules, ACommandRefusedOrFailedIsNotedForPeople) {
  StepThrough(100ms);
  const auto command = [](const char* tag, double value) {
    gateway::sparkplug::Metric metric;
    metric.name = tag;
    metric.datatype = gateway::sparkplug::DataType::kDouble;
    metric.value = value;
    const std::vector<std::uint8_t> bytes = gateway::sparkplug::Encode({{}, {}, {metric}});
    return std::string(bytes.begin(), bytes.end());
  };
  sparkplug_.Deliver("spBv1.0/plant/DCMD/cell7/m02", command("setpoint", 7.5));
  StepThrough(200ms);
  EXPECT_EQ(gateway_.sparkplugTroubles(), 0u);
  EXPECT_EQ(line_.machine(2).registers[0], 75);

  line_.machine(2).present = false;
  sparkplug_.Deliver("spBv1.0/plant/DCMD/cell7/m02", command("setpoint", 5));
  StepThrough(300ms);
  EXPECT_EQ(gateway_.sparkplugTroubles(), 1u);
  EXPECT_EQ(gateway_.lastSparkplugTrouble(), "writing setpoint = 5 failed: no-answer (it may have reached the machine)");

  sparkplug_.Deliver("spBv1.0/plant/DCMD/cell7/m01", command("total", 1));
  StepThrough(400ms);
  EXPECT_EQ(gateway_.sparkplugTroubles(), 2u);
  EXPECT_EQ(gateway_.lastSparkplugTrouble(), "refused, nothing written: spBv1.0/plant/DCMD/cell7/m01: total: tag \"total\" is not marked writable");
}

}  // namespace
