// The gateway as a Sparkplug B edge node, seen by an independent host
// application (Eclipse Tahu's payload codec under Node.js) on a real broker:
// births, data by alias, deaths, seq and bdSeq, commands, a primary host.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "gateway/gateway_fixture.h"
#include "gateway/sparkplug_host.h"
#include "support/child_process.h"

namespace {

using namespace gateway_tests;

constexpr const char* kSparkplug = R"(
[sparkplug]
group_id = "plant"
)";

// `sparkplugKeys` go into [sparkplug], `groups` after it.
std::string SparkplugJob(int port, const std::string& sparkplugKeys = "", const std::string& groups = "") {
  return JobText(port, kSparkplug + sparkplugKeys + groups);
}

std::string PrimaryHost(const std::string& host) { return "primary_host_id = \"" + host + "\"\n"; }

// A writable tag of m01 polled once in ten minutes: after the first poll, only writes move it.
constexpr const char* kSeldomPolledTag = R"(
[[group]]
name = "seldom"
interval_ms = 600000

  [[group.tag]]
  name = "limit"
  address = "010140"
  writable = true
)";

// The value of the metric with `alias` in a data message, if it has one.
std::optional<json> ValueOfAlias(const json& message, std::uint64_t alias) {
  for (const json& metric : message["payload"]["metrics"]) {
    if (metric.value("alias", std::uint64_t{0}) == alias) return metric.value("value", json());
  }
  return std::nullopt;
}

std::uint64_t AliasOf(const json& birth, const std::string& name) {
  const std::optional<json> metric = MetricNamed(birth, name);
  EXPECT_TRUE(metric) << name << " not in " << birth.dump();
  return metric ? metric->value("alias", std::uint64_t{0}) : 0;
}

std::function<bool(const json&)> DataWith(const std::string& device, std::uint64_t alias, const json& value) {
  return [=](const json& message) {
    return OfType("DDATA", device)(message) && ValueOfAlias(message, alias) == value;
  };
}

class SparkplugEdgeNode : public GatewayOnALine {
 protected:
  // The gateway started, and the births the host saw (none yet with a primary host).
  void Start(const std::string& sparkplugKeys = "", const std::string& groups = "") {
    ASSERT_TRUE(host_.ready()) << "the host application did not start: are its npm packages installed in build/sparkplug-host (scripts/install-deps.sh)?";
    ASSERT_NO_FATAL_FAILURE(StartGateway(SparkplugJob(broker_.port(), sparkplugKeys, groups)));
    if (sparkplugKeys.find("primary_host_id") != std::string::npos) return;
    ASSERT_NO_FATAL_FAILURE(AwaitBirths());
  }
  // The gateway stops, saying goodbye.
  void StopGateway() { GatewayOnALine::TearDown(); }
  void RequestRebirth() {
    host_.Send({{"ncmd", {{{"name", "Node Control/Rebirth"}, {"type", "Boolean"}, {"value", true}}}}});
  }
  void AwaitBirths(std::size_t from = 0) {
    std::optional<json> node = host_.WaitFor(OfType("NBIRTH"), kPatience, from);
    ASSERT_TRUE(node);
    nodeBirth_ = *node;
    for (const char* device : {"m01", "m02"}) {
      std::optional<json> birth = host_.WaitFor(OfType("DBIRTH", device), kPatience, from);
      ASSERT_TRUE(birth) << device;
      deviceBirths_[device] = *birth;
    }
  }
  void TearDown() override {
    GatewayOnALine::TearDown();
    EXPECT_EQ(host_.Violations(), std::vector<std::string>{});
    for (const json& message : host_.Messages()) {
      if (!message.contains("type")) continue;  // the host's own STATE
      EXPECT_EQ(message["qos"], qos_) << message["topic"];
    }
  }
  // Waits until the NDATA says `count` commands were refused.
  bool RefusedSoFar(std::uint64_t count) {
    const std::uint64_t alias = AliasOf(nodeBirth_, "Line/Commands Refused");
    return host_
        .WaitFor([&](const json& message) { return OfType("NDATA")(message) && ValueOfAlias(message, alias) == count; },
                 kPatience)
        .has_value();
  }

  SparkplugHost host_{broker_.port(), "plant", "cell7", "scada"};
  int qos_ = 0;  // of every message the host sees (no Last Will among them)
  json nodeBirth_;
  std::map<std::string, json> deviceBirths_;
};

TEST_F(SparkplugEdgeNode, BirthsDescribeEveryTagAndDataGoesByAliasBeyondTheDeadband) {
  simulator_.SetRegister(1, 120, 1000);
  simulator_.SetRegister(1, 128, 0x0001);
  simulator_.SetRegister(1, 129, 0x0002);
  simulator_.SetRegister(2, 0, static_cast<std::uint16_t>(-215));
  simulator_.SetStatus(1, 0x0101);
  ASSERT_NO_FATAL_FAILURE(Start());

  EXPECT_EQ(nodeBirth_["topic"], "spBv1.0/plant/NBIRTH/cell7");
  EXPECT_EQ(nodeBirth_["payload"]["seq"], 0);
  EXPECT_EQ(MetricNamed(nodeBirth_, "bdSeq").value()["value"], 0);
  EXPECT_EQ(MetricNamed(nodeBirth_, "Node Control/Rebirth").value()["value"], false);
  EXPECT_EQ(MetricNamed(nodeBirth_, "Line/Baud").value()["type"], "UInt32");

  struct Expected {
    const char* device;
    const char* name;
    const char* type;
    json value;
  };
  for (const Expected& expected : {Expected{"m01", "speed", "UInt16", 1000}, Expected{"m01", "total", "UInt32", 65538},
                                   Expected{"m02", "setpoint", "Double", -21.5},
                                   Expected{"m01", "Machine/Status Word", "UInt16", 0x0101}}) {
    SCOPED_TRACE(expected.name);
    const std::optional<json> metric = MetricNamed(deviceBirths_[expected.device], expected.name);
    ASSERT_TRUE(metric);
    EXPECT_EQ((*metric)["type"], expected.type);
    EXPECT_NEAR((*metric)["value"].get<double>(), expected.value.get<double>(), 1e-9);
    EXPECT_TRUE(metric->contains("alias"));
  }
  const json setpoint = MetricNamed(deviceBirths_["m02"], "setpoint").value();
  EXPECT_EQ(setpoint["properties"]["scale"]["value"], 0.1);
  EXPECT_EQ(setpoint["properties"]["readOnly"]["value"], false);
  EXPECT_EQ(MetricNamed(deviceBirths_["m01"], "total").value()["properties"]["readOnly"]["value"], true);

  // Within the deadband of 5 nothing goes out; beyond it the value goes by alias alone.
  const std::uint64_t speed = AliasOf(deviceBirths_["m01"], "speed");
  const std::size_t mark = host_.Messages().size();
  simulator_.SetRegister(1, 120, 1003);
  ASSERT_TRUE(WaitForRequests(1, RequestsTo(1) + 5));
  simulator_.SetRegister(1, 120, 1010);
  const std::optional<json> data = host_.WaitFor(DataWith("m01", speed, 1010), kPatience, mark);
  ASSERT_TRUE(data);
  for (const json& metric : (*data)["payload"]["metrics"]) EXPECT_FALSE(metric.contains("name")) << metric;
  EXPECT_FALSE(host_.WaitFor(DataWith("m01", speed, 1003), 0ms, mark));
}

// A failed read is a null value at the time of its poll. A machine given up
// dies; answering again, it is born with what it says then, and no value of
// before its silence follows as history: the machine did not send it again.
TEST_F(SparkplugEdgeNode, AFailedReadIsNullAndAMachineBornAgainBringsNoCopiesOfItsOldValues) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::uint64_t setpoint = AliasOf(deviceBirths_["m02"], "setpoint");
  const json bornAt = MetricNamed(deviceBirths_["m02"], "setpoint").value()["timestamp"];
  sim::MachineFaults garbled;
  garbled.badChecksumReplies = 1'000'000;
  simulator_.SetFaults(2, garbled);
  const std::optional<json> failed = host_.WaitFor(DataWith("m02", setpoint, nullptr), kPatience);
  simulator_.SetFaults(2, {});
  ASSERT_TRUE(failed);
  for (const json& metric : (*failed)["payload"]["metrics"]) EXPECT_GT(metric["timestamp"], bornAt) << metric;
  ASSERT_TRUE(host_.WaitFor(DataWith("m02", setpoint, 0), kPatience));

  const std::size_t mark = host_.Messages().size();
  simulator_.SetPresent(2, false);
  ASSERT_TRUE(host_.WaitFor(OfType("DDEATH", "m02"), kPatience, mark));
  std::this_thread::sleep_for(500ms);  // polls that find it given up
  const std::size_t dead = host_.Messages().size();
  simulator_.SetPresent(2, true);
  const std::optional<json> birth = host_.WaitFor(OfType("DBIRTH", "m02"), kPatience, dead);
  ASSERT_TRUE(birth);
  EXPECT_EQ(ValueOfAlias(*birth, setpoint), 0);
  // What went with the birth has arrived by the next NDATA.
  ASSERT_TRUE(host_.WaitFor(OfType("NDATA"), kPatience, host_.Messages().size()));
  const std::vector<json> messages = host_.Messages();
  for (std::size_t index = dead; index < messages.size(); ++index) {
    if (!OfType("DDATA", "m02")(messages[index])) continue;
    for (const json& metric : messages[index]["payload"]["metrics"]) {
      EXPECT_FALSE(metric.value("isHistorical", false)) << metric;
    }
  }
}

TEST_F(SparkplugEdgeNode, DeviceCommandsWriteWritableTagsAndTheValueReadBackGoesOut) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::uint64_t setpoint = AliasOf(deviceBirths_["m02"], "setpoint");
  const std::uint64_t speed = AliasOf(deviceBirths_["m01"], "speed");

  host_.Send({{"dcmd", "m02"}, {"metrics", {{{"name", "setpoint"}, {"type", "Double"}, {"value", 12.5}}}}});
  ASSERT_TRUE(host_.WaitFor(DataWith("m02", setpoint, 12.5), kPatience));
  EXPECT_EQ(simulator_.Register(2, 0), 125);

  // By alias alone, as hosts send once they have the birth.
  host_.Send({{"dcmd", "m01"}, {"metrics", {{{"alias", speed}, {"type", "UInt16"}, {"value", 1234}}}}});
  ASSERT_TRUE(host_.WaitFor(DataWith("m01", speed, 1234), kPatience));
  EXPECT_EQ(simulator_.Register(1, 120), 1234);
}

TEST_F(SparkplugEdgeNode, BadDeviceCommandsAreRefusedWithoutAWrite) {
  ASSERT_NO_FATAL_FAILURE(Start());
  simulator_.SetRegister(1, 120, 77);
  simulator_.SetRegister(1, 128, 0);
  simulator_.SetRegister(1, 129, 5);
  struct Case {
    const char* what;
    json command;
  };
  const json speed99 = {{"name", "speed"}, {"type", "UInt16"}, {"value", 99}};
  const std::vector<Case> cases{
      {"a tag not writable", {{"dcmd", "m01"}, {"metrics", {{{"name", "total"}, {"type", "UInt32"}, {"value", 1}}}}}},
      {"a good write beside an unknown metric",
       {{"dcmd", "m01"}, {"metrics", {speed99, {{"name", "nothing"}, {"type", "UInt16"}, {"value", 1}}}}}},
      {"a tag of another device", {{"dcmd", "m02"}, {"metrics", {speed99}}}},
      {"a value beyond the tag's type", {{"dcmd", "m01"}, {"metrics", {{{"name", "speed"}, {"type", "UInt16"}, {"value", 70000}}}}}},
      {"a Float for a UInt16", {{"dcmd", "m01"}, {"metrics", {{{"name", "speed"}, {"type", "Float"}, {"value", 99}}}}}},
      {"an Int16 for a UInt16", {{"dcmd", "m01"}, {"metrics", {{{"name", "speed"}, {"type", "Int16"}, {"value", 99}}}}}},
      {"a Boolean for a UInt16", {{"dcmd", "m01"}, {"metrics", {{{"name", "speed"}, {"type", "Boolean"}, {"value", true}}}}}},
      {"a text for a number", {{"dcmd", "m01"}, {"metrics", {{{"name", "speed"}, {"type", "String"}, {"value", "9"}}}}}},
      {"a device the node has not", {{"dcmd", "m07"}, {"metrics", {speed99}}}},
      {"bytes that are no payload", {{"raw", "spBv1.0/plant/DCMD/cell7/m01"}, {"hex", "ffffffff"}}},
      {"a node command other than rebirth",
       {{"ncmd", {{{"name", "Node Control/Reboot"}, {"type", "Boolean"}, {"value", true}}}}}},
  };
  std::uint64_t refused = 0;
  for (const Case& refusal : cases) {
    SCOPED_TRACE(refusal.what);
    host_.Send(refusal.command);
    EXPECT_TRUE(RefusedSoFar(++refused));
  }
  EXPECT_EQ(simulator_.Register(1, 120), 77);
  EXPECT_EQ(simulator_.Register(1, 129), 5);
}

TEST_F(SparkplugEdgeNode, ARebirthRequestBirthsTheNodeAndItsDevicesAgainInTheSameSession) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::size_t mark = host_.Messages().size();
  RequestRebirth();
  ASSERT_NO_FATAL_FAILURE(AwaitBirths(mark));
  EXPECT_EQ(nodeBirth_["payload"]["seq"], 0);
  EXPECT_EQ(MetricNamed(nodeBirth_, "bdSeq").value()["value"], 0);
}

// The value a DCMD's write read back is the newest the node knows of a tag
// polled seldom: a birth shows it, with its time, until the tag's next poll.
TEST_F(SparkplugEdgeNode, ABirthShowsTheValueADeviceCommandReadBack) {
  ASSERT_NO_FATAL_FAILURE(Start("", kSeldomPolledTag));
  const std::uint64_t limit = AliasOf(deviceBirths_["m01"], "limit");
  host_.Send({{"dcmd", "m01"}, {"metrics", {{{"alias", limit}, {"type", "UInt16"}, {"value", 4444}}}}});
  const std::optional<json> readBack = host_.WaitFor(DataWith("m01", limit, 4444), kPatience);
  ASSERT_TRUE(readBack);
  const std::size_t mark = host_.Messages().size();
  RequestRebirth();
  ASSERT_NO_FATAL_FAILURE(AwaitBirths(mark));
  const json born = MetricNamed(deviceBirths_["m01"], "limit").value();
  EXPECT_EQ(born["value"], 4444);
  EXPECT_EQ(born["timestamp"], (*readBack)["payload"]["metrics"][0]["timestamp"]);
}

// Births, data and deaths go at QoS 0 as Sparkplug 3.0 has it, or at 1 when
// the job asks (the fixture checks every message the host sees).
class SparkplugQos : public SparkplugEdgeNode, public testing::WithParamInterface<int> {};

TEST_P(SparkplugQos, BirthsDataAndDeathsGoAtTheJobsQos) {
  qos_ = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start("qos = " + std::to_string(qos_) + "\n"));
  simulator_.SetRegister(1, 120, 4000);
  simulator_.SetPresent(2, false);
  for (const char* type : {"DDATA", "NDATA", "DDEATH"}) EXPECT_TRUE(host_.WaitFor(OfType(type), kPatience)) << type;
  StopGateway();
  EXPECT_TRUE(host_.WaitFor(OfType("NDEATH"), kPatience));
}

INSTANTIATE_TEST_SUITE_P(ZeroAndOne, SparkplugQos, testing::Values(0, 1));

// Births wait for the primary host; what moved meanwhile follows them,
// historical. The host going offline ends the session (NDEATH) and the next
// one has the next bdSeq.
TEST_F(SparkplugEdgeNode, WithAPrimaryHostItWaitsForItAndWhatMovedMeanwhileIsHistorical) {
  simulator_.SetRegister(1, 120, 500);
  ASSERT_NO_FATAL_FAILURE(Start(PrimaryHost("scada")));
  ASSERT_TRUE(WaitForRequests(1, 10));
  simulator_.SetRegister(1, 120, 600);
  ASSERT_TRUE(WaitForRequests(1, RequestsTo(1) + 10));
  EXPECT_FALSE(host_.WaitFor(OfType("NBIRTH"), 0ms));

  host_.Send({{"state", true}});
  ASSERT_NO_FATAL_FAILURE(AwaitBirths());
  const std::uint64_t speed = AliasOf(deviceBirths_["m01"], "speed");
  EXPECT_EQ(ValueOfAlias(deviceBirths_["m01"], speed), 600);
  std::vector<json> history;
  ASSERT_TRUE(host_.WaitFor(
      [&](const json& message) {
        if (!OfType("DDATA", "m01")(message)) return false;
        for (const json& metric : message["payload"]["metrics"]) {
          if (metric.value("alias", std::uint64_t{0}) == speed && metric.value("isHistorical", false)) history.push_back(metric);
        }
        return history.size() >= 2;
      },
      kPatience));
  EXPECT_EQ(history[0]["value"], 500);
  EXPECT_EQ(history[1]["value"], 600);
  EXPECT_LT(history[0]["timestamp"], history[1]["timestamp"]);

  const std::size_t mark = host_.Messages().size();
  host_.Send({{"state", false}});
  const std::optional<json> death = host_.WaitFor(OfType("NDEATH"), kPatience, mark);
  ASSERT_TRUE(death);
  EXPECT_EQ(MetricNamed(*death, "bdSeq").value()["value"], 0);
  host_.Send({{"state", true}});
  ASSERT_NO_FATAL_FAILURE(AwaitBirths(mark));
  EXPECT_EQ(MetricNamed(nodeBirth_, "bdSeq").value()["value"], 1);
}

// Standard error's text once it holds `text`, or all of it after the patience.
std::string ErrWhenItHolds(const std::string& path, const std::string& text) {
  std::string err;
  test_support::Eventually(
      [&] {
        std::ifstream file(path);
        err.assign(std::istreambuf_iterator<char>(file), {});
        return err.find(text) != std::string::npos;
      },
      kPatience, 50ms);
  return err;
}

// The gateway as users run it: a refused command is said on standard error,
// since its host hears no answer. Killed, the broker sends its Last Will,
// the NDEATH, with the bdSeq of the session's NBIRTH.
TEST(SparkplugGatewayProcess, SaysWhyACommandIsRefusedAndKilledItsNdeathCarriesTheBdSeqOfItsBirth) {
  Broker broker;
  SparkplugHost host(broker.port(), "plant", "cell7");
  ASSERT_TRUE(host.ready());
  char directory[] = "/tmp/torva-sparkplug-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const std::string jobPath = std::string(directory) + "/job.toml";
  std::ofstream(jobPath) << SparkplugJob(broker.port());
  const std::string driver = hostside::DriverLibrary::DefaultPath();
  const std::string errPath = std::string(directory) + "/err.txt";
  test_support::ChildCommand command{driver.substr(0, driver.rfind('/')) + "/torva", {"gateway", jobPath}};
  command.errPath = errPath;
  const pid_t pid = test_support::StartChild(command);
  const std::optional<json> birth = host.WaitFor(OfType("DBIRTH", "m01"), kPatience);
  host.Send({{"dcmd", "m01"}, {"metrics", {{{"name", "total"}, {"type", "UInt32"}, {"value", 1}}}}});
  const std::string told = "torva gateway: Sparkplug command refused, nothing written: spBv1.0/plant/DCMD/cell7/m01: "
                           "total: tag \"total\" is not marked writable\n";
  const std::string err = ErrWhenItHolds(errPath, told);
  EXPECT_NE(err.find(told), std::string::npos) << err;
  EXPECT_NE(err.find("torva gateway: Sparkplug B edge node spBv1.0/plant/+/cell7\n"), std::string::npos) << err;
  test_support::EndChild(pid, SIGKILL);
  std::filesystem::remove_all(directory);
  ASSERT_TRUE(birth);
  const std::optional<json> nodeBirth = host.WaitFor(OfType("NBIRTH"), 0ms);
  ASSERT_TRUE(nodeBirth);
  const std::optional<json> death = host.WaitFor(OfType("NDEATH"), 60s);
  ASSERT_TRUE(death);
  EXPECT_EQ(MetricNamed(*death, "bdSeq").value()["value"], MetricNamed(*nodeBirth, "bdSeq").value()["value"]);
  // Sparkplug 3.0 has the Last Will at QoS 1, the birth at 0.
  EXPECT_EQ((*death)["qos"], 1);
  EXPECT_EQ((*nodeBirth)["qos"], 0);
  EXPECT_EQ(host.Violations(), std::vector<std::string>{});
}

}  // namespace
