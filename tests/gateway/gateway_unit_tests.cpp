// The gateway's parts without a broker: job files and their errors, the
// poll plan, deadbands, commands from the broker, the outbox. (Tag values
// and the read plan are the host library's, tested with it.)
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "gateway/core/write_command.h"
#include "gateway/job.h"
#include "gateway/mqtt/outbox.h"
#include "gateway/poll_plan.h"
#include "gateway/sparkplug/metric_catalogue.h"

namespace {

using namespace gateway;

// The job most tests share: line "press-shop" at 9600 baud, broker on port 1884, and two groups.
// "fast" polls every 200 ms: speed (writable, deadband 5), count (a u32 with its low word first)
// and door (bit 03 of 010121). "slow" polls every 5000 ms: one scaled, writable i16 on machine 02.
const char kJob[] = R"([line]
name = "press-shop"
baud = 9600

[broker]
port = 1884

[[group]]
name = "fast"
interval_ms = 200

  [[group.tag]]
  name = "speed"
  address = "010120"
  unit = "rpm"
  deadband = 5
  writable = true

  [[group.tag]]
  name = "count"
  address = "010129"
  type = "u32"
  word_order = "lo-hi"

  [[group.tag]]
  name = "door"
  address = "01012103"

[[group]]
name = "slow"
interval_ms = 5000

  [[group.tag]]
  name = "temperature"
  address = "020000"
  type = "i16"
  scale = 0.1
  offset = -40
  writable = true
)";

TEST(JobFile, ReadsLineBrokerGroupsAndTags) {
  // ReadJobText takes the text and the name to put in front of error positions, so the tests need
  // no file on disk.
  const Job job = ReadJobText(kJob, "job.toml");
  EXPECT_EQ(job.line.name, "press-shop");
  EXPECT_TRUE(job.line.port.empty()) << "no port: the built-in simulated line";
  EXPECT_EQ(job.line.settings.baudRate, 9600);
  EXPECT_EQ(job.broker.port, 1884);
  // Neither the client id nor the prefix is written in kJob, so both are filled from defaults: the
  // id is "torva-" plus the line's name.
  EXPECT_EQ(job.broker.clientId, "torva-press-shop");
  EXPECT_EQ(job.broker.prefix, "torva");
  ASSERT_EQ(job.groups.size(), 2u);
  ASSERT_EQ(job.tags.size(), 4u);
  // FindTag returns a pointer that is null for an unknown name (checked below), so it is
  // dereferenced here only for a name kJob defines.
  const Tag& door = *job.FindTag("door");
  EXPECT_TRUE(door.IsBit());
  EXPECT_EQ(door.TypeName(), "bit");
  EXPECT_EQ(door.address.bit, 3);
  EXPECT_EQ(job.FindTag("count")->wordOrder, hostside::WordOrder::kLowFirst);
  // group is the index into job.groups, so 1 is "slow", the second [[group]].
  EXPECT_EQ(job.FindTag("temperature")->group, 1u);
  EXPECT_EQ(job.FindTag("missing"), nullptr);
}

// Returns the JobError's message, or "(accepted)" when the text reads without one; any other
// exception escapes and fails the calling test.
std::string ErrorOf(const std::string& text) {
  try {
    ReadJobText(text, "job.toml");
  } catch (const JobError& error) {
    return error.what();
  }
  return "(accepted)";
}

std::string WithTag(const std::string& tagLines) {
  return "[line]\nname = \"l\"\n[[group]]\ninterval_ms = 100\n[[group.tag]]\n" + tagLines;
}

TEST(JobFile, BadFilesSayWhereAndWhat) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"[line\nname = 1", "job.toml:1:"},
      {"[line]\nname = \"l\"\nport = \"/dev/ttyUSB0\n",
       "job.toml:3:8: the string that starts here is not closed: it needs its closing \" on the same line"},
      {"[line]\nname = 'l\nbaud = 9600\n", "job.toml:2:8: the string that starts here is not closed: it needs its closing '"},
      {"[line]\nname = \"a \\\" b\" # a \" in a comment\nport = \"x # y\n",
       "job.toml:3:8: the string that starts here is not closed"},
      {"[broker]\nport = 1883\n", "job.toml:1:1: the job has no [line] section"},
      {"[line]\nname = \"a/b\"\n", "job.toml:2:8: the line's name \"a/b\" is part of every topic"},
      {"[line]\nname = \"a+\"\n", "may not hold /, + or #"},
      {"[line]\nname = \"l\"\nbaud = 5000000\n", "job.toml:3:8: baud = 5000000 is outside 1 to 4000000"},
      {"[line]\nname = \"l\"\nbaud = 600\ntimeout_ms = 50\n",
       "job.toml:4:14: timeout_ms = 50 is shorter than a request and its reply take at 600 baud: use at least 1220"},
      {"[line]\nname = \"l\"\nparity = \"sometimes\"\n", "parity = \"sometimes\" is none of none, odd, even, mark, space"},
      {"[line]\nname = \"l\"\nbaudrate = 9600\n", "job.toml:3:12: unknown key \"baudrate\""},
      {"[line]\nname = \"l\"\nstop_bits = 3\n", "job.toml:3:13: stop_bits must be one of 1, 1.5, 2"},
      {"[line]\nname = \"l\"\nport = \"/etc/hostname\"\n",
       "job.toml:3:8: port \"/etc/hostname\": /etc/hostname is /etc/hostname, and the driver takes port names of at most 11"},
      {"[http]\nlisten = \"8080\"\n" + WithTag("name = \"t\"\naddress = \"010000\"\n"),
       "job.toml:2:10: listen takes HOST:PORT, such as 127.0.0.1:8080, not \"8080\""},
      {"[http]\nlisten = \"0.0.0.0:8080\"\n" + WithTag("name = \"t\"\naddress = \"010000\"\n"),
       "listen = \"0.0.0.0:8080\" can be reached from other machines: give token = \"...\""},
      {"[http]\nport = 8080\n" + WithTag("name = \"t\"\naddress = \"010000\"\n"), "job.toml:2:8: unknown key \"port\" (known here: listen, token)"},
      {"[http]\ntoken = \"s\"\n" + WithTag("name = \"t\"\naddress = \"010000\"\n"), "[http] needs listen = \"...\""},
      {"[line]\nname = \"l\"\nport = \"rfc2217://10.0.0.7\"\n", "job.toml:3:8: port \"rfc2217://10.0.0.7\": \"rfc2217://10.0.0.7\" names no port"},
      {"[line]\nname = \"l\"\nport = \"ftp://10.0.0.7:21\"\n", "which is no device server's"},
      {"[line]\nname = \"l\"\nnetwork_allowance_ms = 9000\n", "network_allowance_ms = 9000 is outside 0 to 5000"},
      {"[broker]\ncert_file = \"/etc/hostname\"\n" + WithTag("name = \"t\"\naddress = \"010000\"\n"),
       "job.toml:2:13: cert_file goes with key_file: the gateway's certificate and its private key"},
      {"[broker]\nkey_file = \"/etc/hostname\"\n" + WithTag("name = \"t\"\naddress = \"010000\"\n"),
       "key_file goes with cert_file"},
      {"[broker]\ncert_file = \"/etc/hostname\"\nkey_file = \"/etc/hostname\"\n" +
           WithTag("name = \"t\"\naddress = \"010000\"\n"),
       "a client certificate is shown over TLS: give ca_file"},
      {"[broker]\nca_file = \"/etc/hostname\"\ncert_file = \"/etc/hostname\"\nkey_file = \"/nonexistent/gw.key\"\n" +
           WithTag("name = \"t\"\naddress = \"010000\"\n"),
       "job.toml:4:12: key_file \"/nonexistent/gw.key\" cannot be read: No such file or directory"},
      {"[line]\nname = \"l\"\n", "the job needs at least one [[group]]"},
      {"[sparkplug]\nedge_node_id = \"n\"\n" + WithTag("name = \"t\"\naddress = \"010000\"\n"),
       "[sparkplug] needs group_id = \"...\""},
      {"[sparkplug]\ngroup_id = \"a/b\"\n" + WithTag("name = \"t\"\naddress = \"010000\"\n"),
       "job.toml:2:12: group_id may not hold /, + or #"},
      {"[sparkplug]\ngroup_id = \"g\"\nprimary_host = \"h\"\n" + WithTag("name = \"t\"\naddress = \"010000\"\n"),
       "job.toml:3:16: unknown key \"primary_host\""},
      {"[sparkplug]\ngroup_id = \"g\"\nqos = 2\n" + WithTag("name = \"t\"\naddress = \"010000\"\n"),
       "job.toml:3:7: qos = 2 is outside 0 to 1"},
      {WithTag("name = \"t\"\naddress = \"1500000\"\n"), "job.toml:7:11: "},
      {WithTag("name = \"t\"\naddress = \"01$STAT\"\n"), "a tag names a register (MMRRRR) or a bit of one (MMRRRRBB)"},
      {WithTag("name = \"t\"\naddress = \"019999\"\ntype = \"f32\"\n"), "9999 has no register after it"},
      {WithTag("name = \"t\"\naddress = \"010000\"\ntype = \"bit\"\n"), "type \"bit\" needs a bit address"},
      {WithTag("name = \"t\"\naddress = \"010000\"\nword_order = \"lo-hi\"\n"), "word_order is for the 32-bit types"},
      {WithTag("name = \"t\"\naddress = \"01000003\"\nwritable = true\n"), "a bit tag cannot be written"},
      {WithTag("name = \"t\"\naddress = \"010000\"\nscale = 0\n"), "scale may not be 0"},
      {WithTag("name = \"t\"\naddress = \"01000003\"\nscale = 2\n"), "a bit tag is 0 or 1"},
      {WithTag("name = \"t\"\naddress = \"010000\"\ntype = \"hex\"\n"), "type = \"hex\" is none of u16, i16, bit, u32, i32, f32"},
      {WithTag("name = \"t\"\naddress = \"010000\"\ntype = \"u32\"\nword_order = \"big\"\n"),
       "word_order = \"big\" is none of hi-lo, lo-hi"},
      {WithTag("name = \"t\"\naddress = \"010000\"\n[[group.tag]]\nname = \"t\"\naddress = \"010001\"\n"),
       "job.toml:8:1: a second tag named \"t\""},
  };
  // ErrorOf is called again for the failure message so that the whole actual error is printed
  // beside the expected fragment.
  for (const Case& c : cases) {
    EXPECT_NE(ErrorOf(c.text).find(c.error), std::string::npos) << ErrorOf(c.text) << "\nexpected: " << c.error;
  }
}

// The packaged service runs /etc/torva/LINE.toml with its state in
// /var/lib/torva/LINE; a job elsewhere is not the service's.
TEST(JobFile, TheServiceOfAJobKeepsItsStateInItsStateDirectory) {
  const std::filesystem::path jobs = std::filesystem::temp_directory_path() / "torva-service-jobs";
  std::filesystem::create_directories(jobs / "nested");
  // The first folder is where service jobs live, the second the root under which each job's state
  // folder is named.
  const ServiceFolders folders{jobs.string(), "/var/lib/torva"};
  struct Case {
    std::string job;
    std::optional<std::string> unit, folder;
  };
  // Only a .toml file directly in the jobs folder belongs to the service: "nested/../cell2.toml"
  // counts once the path is normalised, while a subfolder, another extension or another folder
  // give no unit and no folder.
  const Case cases[] = {
      {(jobs / "cell1.toml").string(), "torva-gateway@cell1", "/var/lib/torva/cell1"},
      {(jobs / "nested/../cell2.toml").string(), "torva-gateway@cell2", "/var/lib/torva/cell2"},
      {(jobs / "nested/cell3.toml").string(), std::nullopt, std::nullopt},
      {(jobs / "cell4.json").string(), std::nullopt, std::nullopt},
      {"/tmp/cell5.toml", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<ServiceState> service = ServiceStateOf(c.job, folders);
    // Both sides are compared as optionals, so a missing service must match an expected nullopt,
    // not an empty string.
    EXPECT_EQ(service ? std::optional(service->unit) : std::nullopt, c.unit) << c.job;
    EXPECT_EQ(service ? std::optional(service->folder) : std::nullopt, c.folder) << c.job;
  }
  // Without a folders argument the package's own /etc/torva and /var/lib/torva are used.
  EXPECT_EQ(ServiceStateOf("/etc/torva/cell1.toml")->folder, "/var/lib/torva/cell1") << "the package's own folders";
  std::filesystem::remove_all(jobs);
}

TEST(JobFile, AMissingFileSaysWhatToCheck) {
  try {
    // FAIL below is reached only if ReadJobFile returns instead of throwing.
    ReadJobFile("/nonexistent/job.toml");
    FAIL() << "a missing file was read";
  } catch (const JobError& error) {
    EXPECT_STREQ(error.what(), "/nonexistent/job.toml: cannot be read: check the path and its permissions");
  }
}

// Tags of one group that share a block are read in one exchange, so the plan counts exchanges, not
// tags.
TEST(PollPlan, OneExchangePerBlockServesEveryTagInIt) {
  const Job job = ReadJobText(kJob, "job.toml");
  const PollPlan plan = PlanPolls(job);
  ASSERT_EQ(plan.groups.size(), 2u);
  // speed (0120), door (0121) and count (0129-0130) need blocks 0120 and 0130 of machine 1.
  EXPECT_EQ(plan.groups[0].blocks, (std::vector<BlockRef>{{1, 120}, {1, 130}}));
  EXPECT_EQ(plan.groups[1].blocks, (std::vector<BlockRef>{{2, 0}}));
  // 9600 baud: 36 bytes of ten bits each way, 75 ms an exchange.
  EXPECT_DOUBLE_EQ(plan.groups[0].wireMs, 150.0);
  EXPECT_TRUE(plan.groups[0].Fits());
  // Bus load sums each group's wire time over its interval: 150/200 + 75/5000 = 0.765.
  EXPECT_NEAR(plan.busLoad, 150.0 / 200 + 75.0 / 5000, 1e-9);
  const std::string text = DescribePlan(job, plan);
  EXPECT_NE(text.find("group fast: 3 tags in 2 exchanges, 150.0 ms of wire time every 200 ms: fits"), std::string::npos)
      << text;
}

TEST(PollPlan, AGroupWhoseExchangesOutlastItsIntervalIsFlagged) {
  // At 1200 baud one exchange takes 36 × 10 × 2 / 1200 = 600 ms.
  std::string text = "[line]\nname = \"l\"\nbaud = 1200\n[[group]]\nname = \"g\"\ninterval_ms = 500\n";
  // Each tag is on a different machine (01, 02, 03), so no two share a block and the group needs
  // three exchanges.
  for (int machine = 1; machine <= 3; ++machine) {
    text += "[[group.tag]]\nname = \"t" + std::to_string(machine) + "\"\naddress = \"0" + std::to_string(machine) +
            "0000\"\n";
  }
  const Job job = ReadJobText(text, "job.toml");
  const PollPlan plan = PlanPolls(job);
  EXPECT_FALSE(plan.groups[0].Fits()) << "three exchanges of 600 ms in 500 ms";
  // A plan that does not fit is still returned and described; only the wording flags it.
  EXPECT_NE(DescribePlan(job, plan).find("does NOT fit"), std::string::npos);
}

// The port of a job as the tool takes it: a stable link to the device.
TEST(JobFile, AStablePortLinkIsTaken) {
  // openpty gives a real terminal device for the link to point at.
  int master = -1, slave = -1;
  char device[64];
  ASSERT_EQ(openpty(&master, &slave, device, nullptr, nullptr), 0);
  const std::filesystem::path link =
      std::filesystem::temp_directory_path() / ("torva-job-port-usb-if00-" + std::to_string(getpid()));
  std::filesystem::create_symlink(device, link);
  const std::string text = "[line]\nname = \"l\"\nport = \"" + link.string() +
                           "\"\nbaud = 115200\nstop_bits = 1.5\nparity = \"even\"\n[[group]]\n[[group.tag]]\nname = \"t\"\naddress = \"010000\"\n";
  EXPECT_EQ(ErrorOf(text), "(accepted)");
  // The port is kept as written, the link itself, not the device it currently points to.
  EXPECT_EQ(ReadJobText(text, "job.toml").line.port, link.string());
  // baud 115200 is stored whole even though it is beyond the driver's 16 bits, per the message.
  EXPECT_EQ(ReadJobText(text, "job.toml").line.settings.baudRate, 115200u) << "beyond the driver's 16 bits";
  // The settings hold codes rather than the written values: stop_bits 1.5 is stored as 1 and
  // parity "even" as 2.
  EXPECT_EQ(ReadJobText(text, "job.toml").line.settings.stopBits, 1);
  EXPECT_EQ(ReadJobText(text, "job.toml").line.settings.parity, 2);
  std::filesystem::remove(link);
  close(slave);
  close(master);
}

TEST(JobFile, AnHttpTableSaysWhereTheWebViewListens) {
  // Without an [http] table the optional http stays empty.
  EXPECT_FALSE(ReadJobText(WithTag("name = \"t\"\naddress = \"010000\"\n"), "job.toml").http) << "off unless asked for";
  const Job job = ReadJobText("[http]\nlisten = \"[::]:9100\"\ntoken = \"s3cret\"\n" +
                                  WithTag("name = \"t\"\naddress = \"010000\"\n"),
                              "job.toml");
  ASSERT_TRUE(job.http);
  // The brackets around an IPv6 host are taken off; the port is split from what follows the last
  // colon.
  EXPECT_EQ(job.http->listen.host, "::");
  EXPECT_EQ(job.http->listen.port, 9100);
  EXPECT_EQ(job.http->token, "s3cret");
}

// A port that is not there yet may come (an adapter plugged in late): the
// job is taken, and the gateway waits for the port.
TEST(JobFile, APortNotThereYetIsTaken) {
  // Neither a plain device name nor a by-id link has to exist when the job is read.
  for (const char* port : {"/dev/ttyNOPE", "/dev/serial/by-id/usb-none-such-if00"}) {
    const std::string text = std::string("[line]\nname = \"l\"\nport = \"") + port +
                             "\"\n[[group]]\n[[group.tag]]\nname = \"t\"\naddress = \"010000\"\n";
    EXPECT_EQ(ErrorOf(text), "(accepted)") << port;
  }
}

TEST(JobFile, ADeviceServerIsNamedByUrlWithItsNetworkAllowance) {
  const std::string text = "[line]\nname = \"l\"\nport = \"RFC2217://10.0.0.7:4001\"\nnetwork_allowance_ms = 250\n"
                           "[[group]]\n[[group.tag]]\nname = \"t\"\naddress = \"010000\"\n";
  EXPECT_EQ(ErrorOf(text), "(accepted)");
  const Job job = ReadJobText(text, "job.toml");
  // The scheme is lowercased, while the host and port are kept as written.
  EXPECT_EQ(job.line.port, "rfc2217://10.0.0.7:4001");
  EXPECT_EQ(job.line.networkAllowanceMs, 250);
}

TEST(JobFile, ASparkplugNodeIsNamedAfterItsLineUnlessNamed) {
  const std::string tag = WithTag("name = \"t\"\naddress = \"010000\"\n");
  const Job plain = ReadJobText(tag, "job.toml");
  EXPECT_FALSE(plain.sparkplug);
  const Job named = ReadJobText("[sparkplug]\ngroup_id = \"plant\"\nprimary_host_id = \"scada\"\n" + tag, "job.toml");
  ASSERT_TRUE(named.sparkplug);
  EXPECT_EQ(named.sparkplug->groupId, "plant");
  // edge_node_id is not given, so the line's name is used.
  EXPECT_EQ(named.sparkplug->edgeNodeId, named.line.name);
  EXPECT_EQ(named.sparkplug->primaryHostId, "scada");
  // JSON topics stay on with [sparkplug] unless json_topics = false turns them off.
  EXPECT_TRUE(named.JsonTopics());
  EXPECT_FALSE(ReadJobText("[sparkplug]\ngroup_id = \"p\"\njson_topics = false\n" + tag, "job.toml").JsonTopics());
  // qos defaults to 0; 1 is the only other value taken.
  EXPECT_EQ(named.sparkplug->qos, 0);
  EXPECT_EQ(ReadJobText("[sparkplug]\ngroup_id = \"p\"\nqos = 1\n" + tag, "job.toml").sparkplug->qos, 1);
}

// A DCMD's value is taken in each field the payload description gives its
// type, and in no other: the 32-bit integers in int_value (signed ones as
// their two's complement), the 64-bit ones in long_value, UInt32 in either.
TEST(SparkplugCommandValues, EachTypeIsTakenInItsFieldsOnly) {
  using sparkplug::DataType;
  struct Case {
    DataType type;
    sparkplug::Value value;
    std::optional<double> number;  // none: refused
  };
  // Signed types come back from their unsigned field as two's complement: 0xFFFFFFFB in an Int16
  // reads as -5, 0xFFFFFFFFFFFFFFFE in an Int64 as -2. UInt32 is taken from either the 32- or the
  // 64-bit field; every other mismatch between type and field is refused.
  const Case cases[] = {
      {DataType::kUInt16, std::uint32_t{1234}, 1234},
      {DataType::kUInt32, std::uint32_t{4'000'000'000}, 4e9},
      {DataType::kUInt32, std::uint64_t{4'000'000'000}, 4e9},
      {DataType::kInt16, std::uint32_t{0xFFFF'FFFB}, -5},
      {DataType::kInt32, std::uint32_t{0x8000'0000}, -2147483648.0},
      {DataType::kInt64, std::uint64_t{0xFFFF'FFFF'FFFF'FFFE}, -2},
      {DataType::kFloat, 1.5f, 1.5},
      {DataType::kDouble, -21.5, -21.5},
      {DataType::kBoolean, true, 1},
      {DataType::kUInt16, std::uint64_t{1234}, std::nullopt},
      {DataType::kInt16, std::uint64_t{5}, std::nullopt},
      {DataType::kUInt64, std::uint32_t{5}, std::nullopt},
      {DataType::kFloat, 1.5, std::nullopt},
      {DataType::kDouble, 1.5f, std::nullopt},
      {DataType::kBoolean, std::uint32_t{1}, std::nullopt},
      {DataType::kUInt16, std::string("9"), std::nullopt},
      {DataType::kUInt16, std::monostate{}, std::nullopt},
  };
  for (const Case& c : cases) {
    // index() names the variant alternative the value sat in, so a failing case shows which field
    // was tried.
    EXPECT_EQ(sparkplug::NumberOf(c.type, c.value), c.number)
        << sparkplug::NameOf(c.type) << " in value field " << c.value.index();
  }
}

TEST(Deadband, HoldsSmallMovesBack) {
  // A default Tag has deadband 0, so any change at all passes.
  Tag tag;
  EXPECT_TRUE(MovedBeyondDeadband(tag, std::nullopt, 1)) << "the first value always goes out";
  EXPECT_FALSE(MovedBeyondDeadband(tag, 1.0, 1));
  EXPECT_TRUE(MovedBeyondDeadband(tag, 1.0, 2)) << "deadband 0: every change";
  tag.deadband = 5;
  // With deadband 5 a move of exactly 5 is held back; the move must exceed it, either way: 105.5
  // and 94 both pass.
  EXPECT_FALSE(MovedBeyondDeadband(tag, 100.0, 105));
  EXPECT_TRUE(MovedBeyondDeadband(tag, 100.0, 105.5));
  EXPECT_TRUE(MovedBeyondDeadband(tag, 100.0, 94));
}

TEST(Commands, WellFormedCommandsNameAWritableTagByNameOrAddress) {
  const Job job = ReadJobText(kJob, "job.toml");
  CommandReading byName = ReadCommand(job, R"({"id":"a1","tag":"speed","value":1500,"verify":true})");
  ASSERT_TRUE(byName.command) << byName.error;
  EXPECT_EQ(byName.command->tag->name, "speed");
  EXPECT_EQ(byName.command->value, 1500);
  EXPECT_TRUE(byName.command->verify);
  // The address "020000" is matched to the tag configured there, temperature, even though the
  // payload names no tag.
  CommandReading byAddress = ReadCommand(job, R"({"id":"a2","address":"020000","value":21.5})");
  ASSERT_TRUE(byAddress.command) << byAddress.error;
  EXPECT_EQ(byAddress.command->tag->name, "temperature");
  // ReadSetValue takes a tag name and a bare value, and the whitespace around " 42\n" is ignored.
  CommandReading set = ReadSetValue(job, "speed", " 42\n");
  ASSERT_TRUE(set.command) << set.error;
  EXPECT_EQ(set.command->value, 42);
}

TEST(Commands, HostilePayloadsAreRefusedWithACodeAndNothingToWrite) {
  const Job job = ReadJobText(kJob, "job.toml");
  struct Case {
    std::string payload;
    std::string code;
    std::string id;
  };
  // The id is echoed back only once it has been read as a short string. A payload that fails
  // before that (no id, a number, 200 characters, nesting 5000 deep, or a number like 1e400 that
  // does not parse) answers with an empty id.
  const Case cases[] = {
      {"not json", "bad-request", ""},
      {"", "bad-request", ""},
      {"[1,2]", "bad-request", ""},
      {std::string(5000, '{'), "bad-request", ""},
      {R"({"tag":"speed","value":1})", "bad-request", ""},
      {R"({"id":7,"tag":"speed","value":1})", "bad-request", ""},
      {R"({"id":")" + std::string(200, 'x') + R"(","tag":"speed","value":1})", "bad-request", ""},
      {R"({"id":"x","tag":"speed","value":"1"})", "bad-request", "x"},
      {R"({"id":"x","tag":"speed"})", "bad-request", "x"},
      {R"({"id":"x","tag":"speed","value":1,"verify":"yes"})", "bad-request", "x"},
      {R"({"id":"x","tag":"speed","address":"010120","value":1})", "bad-request", "x"},
      {R"({"id":"x","value":1})", "bad-request", "x"},
      {R"({"id":"x","tag":"speed","value":1,"extra":0})", "bad-request", "x"},
      {R"({"id":"x","tag":["speed"],"value":1})", "bad-request", "x"},
      {R"({"id":"x","tag":"nobody","value":1})", "unknown-tag", "x"},
      {R"({"id":"x","address":"1500000","value":1})", "bad-request", "x"},
      {R"({"id":"x","address":"990000","value":1})", "unknown-tag", "x"},
      {R"({"id":"x","tag":"count","value":1})", "not-writable", "x"},
      {R"({"id":"x","tag":"speed","value":70000})", "out-of-range", "x"},
      {R"({"id":"x","tag":"speed","value":1e400})", "bad-request", ""},
  };
  for (const Case& c : cases) {
    const CommandReading reading = ReadCommand(job, c.payload);
    EXPECT_FALSE(reading.command) << c.payload.substr(0, 80);
    EXPECT_EQ(reading.code, c.code) << c.payload.substr(0, 80) << ": " << reading.error;
    EXPECT_EQ(reading.id, c.id) << c.payload.substr(0, 80);
    EXPECT_FALSE(reading.error.empty());
  }
  // A bare value must be one plain decimal number: empty text, a decimal comma, hex, nan, inf and
  // two numbers are all refused.
  for (const char* bare : {"", "abc", "1,5", "0x10", "nan", "inf", "1 2"}) {
    EXPECT_FALSE(ReadSetValue(job, "speed", bare).command) << bare;
  }
  EXPECT_EQ(ReadSetValue(job, "count", "1").code, "not-writable");
  EXPECT_EQ(ReadSetValue(job, "ghost", "1").code, "unknown-tag");
}

TEST(Commands, AnAnsweredIdKeepsItsFirstAcknowledgementWithinTheMemory) {
  // The memory holds the acknowledgements of two distinct ids.
  AnsweredCommands answered(2);
  const auto ack = [](const std::string& id, const std::string& code) {
    Acknowledgement made = Refusal(code, "");
    made.id = id;
    return made;
  };
  EXPECT_EQ(answered.Find("a"), nullptr);
  answered.Remember(ack("a", "first"));
  // A second acknowledgement for an id already held is ignored, so a repeated command gets its
  // first answer again.
  answered.Remember(ack("a", "second"));
  ASSERT_NE(answered.Find("a"), nullptr);
  EXPECT_EQ(answered.Find("a")->code, "first");
  answered.Remember(ack("b", "b"));
  answered.Remember(ack("c", "c"));
  // b and c fill the two places, pushing out a, the oldest.
  EXPECT_EQ(answered.Find("a"), nullptr) << "forgotten after two newer ids";
  EXPECT_NE(answered.Find("c"), nullptr);
}

TEST(Commands, AWebCommandWithoutAnIdTakesTheOneItIsGiven) {
  const Job job = ReadJobText(kJob, "job.toml");
  // The given id is used only when the payload has none of its own.
  EXPECT_EQ(ReadCommand(job, R"({"tag":"speed","value":1})", "web-7").command->id, "web-7");
  EXPECT_EQ(ReadCommand(job, R"({"id":"mine","tag":"speed","value":1})", "web-7").command->id, "mine");
  EXPECT_EQ(ReadCommand(job, R"({"tag":"speed","value":1})").code, "bad-request") << "the broker's need an id";
}

TEST(Outbox, KeepsOrderAndDropsTheOldestBeyondItsLimits) {
  // Limits of 3 messages and 1 MiB; only the count limit is reached here.
  Outbox byCount(3, 1 << 20);
  for (int i = 0; i < 5; ++i) byCount.Push(Message{"t", std::to_string(i), false});
  EXPECT_EQ(byCount.size(), 3u);
  // Five pushes into three places drop "0" and "1", the oldest.
  EXPECT_EQ(byCount.dropped(), 2u);
  EXPECT_EQ(byCount.Pop()->payload, "2");
  EXPECT_EQ(byCount.Pop()->payload, "3");
  // PushFront puts a message back ahead of the rest, so "3" comes out again before "4".
  byCount.PushFront(Message{"t", "3", false});
  EXPECT_EQ(byCount.Pop()->payload, "3");
  EXPECT_EQ(byCount.Pop()->payload, "4");
  EXPECT_FALSE(byCount.Pop());
  // bytes counts the topic and payload still queued and returns to 0 once all are popped.
  EXPECT_EQ(byCount.bytes(), 0u);

  Outbox byBytes(100, 10);  // topic 1 + payload 4 = 5 bytes a message
  for (int i = 0; i < 4; ++i) byBytes.Push(Message{"t", "abc" + std::to_string(i), false});
  // Ten bytes hold two of the 5-byte messages, so "abc0" and "abc1" are dropped and "abc2" comes
  // out first.
  EXPECT_EQ(byBytes.size(), 2u);
  EXPECT_EQ(byBytes.dropped(), 2u);
  EXPECT_EQ(byBytes.Pop()->payload, "abc2");
}

}  // namespace
