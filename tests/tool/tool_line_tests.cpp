// torva on its simulated line (machines 01 to 05 with known registers), run
// as a user runs it: reads in every output format, failures and their
// hints, writes read back, scan, poll, trace and the demo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "driver/addresses.h"
#include "hostlib/line_timing.h"
#include "hostlib/demo/simulated_line.h"
#include "tool/script_output.h"
#include "tool/tool_process.h"

namespace {

using hostside::DemoRegisterValue;
using hostside::DemoStatusWord;

// A UTC time with milliseconds, as records carry it.
const std::regex kIsoTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
// A trace line has a time with microseconds, the direction, then one or more bytes in two
// upper-case hex digits each.
const std::regex kTraceLine(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (TX|RX)( [0-9A-F]{2})+)");

// The simulated line's options go after the command's own words; ToolOptions checks that options
// may stand there.
std::vector<std::string> OnLine(std::vector<std::string> arguments) {
  const std::vector<std::string> line = SimulatedLineOptions();
  arguments.insert(arguments.end(), line.begin(), line.end());
  return arguments;
}

// Always four upper-case digits: 3000 gives "0x0BB8".
std::string Hex(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

std::string Number(long long value) { return std::to_string(value); }

// Standard error after the line the tool opens with on its simulated line.
std::string Diagnostics(const ToolResult& result) {
  const std::string notice = SimulatedLineNotice();
  EXPECT_EQ(result.err.rfind(notice, 0), 0u) << result.err;
  return result.err.substr(std::min(notice.size(), result.err.size()));
}

// Records of different kinds share one output. Choosing them by a field that only one kind has
// keeps their order.
std::vector<JsonRecord> WithField(const std::vector<JsonRecord>& records, const std::string& field) {
  std::vector<JsonRecord> chosen;
  for (const JsonRecord& record : records) {
    if (record.count(field) != 0) chosen.push_back(record);
  }
  return chosen;
}

// The values of the read records, in order: a record of one value, or the
// array of a block's (a read that failed: "").
std::vector<std::string> ReadValues(const std::vector<JsonRecord>& records) {
  // A record is a read when it has "hex", even a bit's, whose "hex" is empty. A failed value is
  // null, whose text is "".
  std::vector<std::string> values;
  for (const JsonRecord& record : WithField(records, "hex")) {
    if (record.count("values") == 0) {
      values.push_back(record.at("value").text);
      continue;
    }
    for (const JsonValue& value : record.at("values").entries) values.push_back(value.text);
  }
  return values;
}

// The values the simulator's model gives registers `first` to first + count - 1 of `machine`.
JsonValue RegisterValues(int machine, int first, int count) {
  std::vector<long long> values;
  for (int r = first; r < first + count; ++r) values.push_back(DemoRegisterValue(machine, r));
  return JsonNumbers(values);
}

// The line at rates from 600 to 115,200 baud, each with the tool's own
// time-outs for the rate: a reply slower than the time-out would be taken by
// the next request, shifting values and status words onto the wrong machine.
// 115,200 baud is beyond the driver's 16-bit rate: the port is set to it
// before the driver opens it.
std::vector<std::string> AtRate(std::uint32_t baud) { return {"--baud", Number(baud)}; }

// The rates that ToolRates runs over, each with the tool's own time-outs.
const std::uint32_t kRates[] = {600, 1200, 2400, 19200, 115200};

// Where the line is fast the scan's own short time-out is about scheduling,
// not the wire: a loaded test machine (Wine, the sanitizers) gets 300 ms there.
constexpr int kLoadedMachineTimeoutMs = 300;

// The time-out is raised to 300 ms only where the tool's probe time-out is shorter and 300 ms is
// allowed at that rate. Elsewhere the tool's own time-out stays.
TEST(ToolRates, ScanFindsExactlyTheMachinesOnTheLineAtEveryRate) {
  for (const std::uint32_t baud : kRates) {
    std::vector<std::string> arguments{"scan", "--from", "0", "--to", "6", "--json"};
    const std::vector<std::string> rate = AtRate(baud);
    arguments.insert(arguments.end(), rate.begin(), rate.end());
    if (hostside::ProbeTimeoutMs(baud) < kLoadedMachineTimeoutMs &&
        hostside::LeastUsableTimeoutMs(baud) <= kLoadedMachineTimeoutMs) {
      arguments.insert(arguments.end(), {"--timeout", Number(kLoadedMachineTimeoutMs)});
    }
    const ToolResult result = RunTool(OnLine(arguments));
    EXPECT_EQ(result.exitCode, 0) << baud << ": " << result.err;
    const std::vector<JsonRecord> probes = WithField(ParseJsonLines(result.out), "answers");
    // One probe record for each machine from 00 to 06, in order. Only 01 to 05 answer, with their
    // status words in hex; the others have an empty status.
    ASSERT_EQ(probes.size(), 7u) << baud << ": " << result.out;
    for (int machine = 0; machine <= 6; ++machine) {
      const JsonRecord& probe = probes[static_cast<std::size_t>(machine)];
      const bool present = machine >= 1 && machine <= 5;
      EXPECT_EQ(probe.at("answers").text, present ? "true" : "false") << baud << " baud, machine " << machine;
      EXPECT_EQ(probe.at("status"), JsonText(present ? Hex(DemoStatusWord(machine)) : "")) << baud << ", " << machine;
    }
  }
}

TEST(ToolRates, ReadGivesEachMachineItsOwnValuesAtEveryRate) {
  for (const std::uint32_t baud : kRates) {
    // Register 0001 of five machines, in machine order. A reply taken by the wrong request would
    // show up as a neighbouring machine's value.
    std::vector<std::string> arguments{"read", "010001", "020001", "030001", "040001", "050001", "--json"};
    const std::vector<std::string> rate = AtRate(baud);
    arguments.insert(arguments.end(), rate.begin(), rate.end());
    const ToolResult result = RunTool(OnLine(arguments));
    EXPECT_EQ(result.exitCode, 0) << baud << ": " << result.err;
    std::vector<std::string> expected;
    for (int machine = 1; machine <= 5; ++machine) expected.push_back(Number(DemoRegisterValue(machine, 1)));
    EXPECT_EQ(ReadValues(ParseJsonLines(result.out)), expected) << baud << " baud";
  }
}

TEST(ToolRead, RegistersInOneBlockShareOneExchange) {
  // 010001, 010002 and bit 05 of 010003 lie in machine 01's block 0000 to 0009 and 020001 in
  // machine 02's. Repeating 010001 costs no extra exchange.
  const ToolResult result = RunTool(OnLine({"read", "010001", "010002", "01000305", "020001", "010001", "--trace"}));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  int requests = 0;
  // Each request is one trace line with " TX " in it.
  for (const std::string& line : Lines(result.err)) requests += line.find(" TX ") != std::string::npos ? 1 : 0;
  EXPECT_EQ(requests, 2) << "one block read of machine 01, one of machine 02:\n" << result.err;
  // A repeated address still gives its own record, in the order the addresses were given.
  EXPECT_EQ(ReadValues(ParseJsonLines(RunTool(OnLine({"read", "010001", "010002", "010001", "--json"})).out)),
            (std::vector<std::string>{Number(DemoRegisterValue(1, 1)), Number(DemoRegisterValue(1, 2)),
                                      Number(DemoRegisterValue(1, 1))}));
}

TEST(ToolRead, RangesAndMachineListsReadOneExchangeABlock) {
  const ToolResult result =
      RunTool(OnLine({"read", "010118-010122", "01-03,05:0007", "--json", "--trace"}));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The range is one record of one machine; the machine list one record a machine.
  const std::vector<JsonRecord> records = ParseJsonLines(result.out);
  ASSERT_EQ(records.size(), 5u) << result.out;
  EXPECT_EQ(records[0].at("address"), JsonText("010118-010122"));
  EXPECT_EQ(records[0].at("register"), JsonNumber("118"));
  EXPECT_EQ(records[0].at("count"), JsonNumber("5"));
  EXPECT_EQ(records[0].at("values"), RegisterValues(1, 118, 5));
  const int listed[] = {1, 2, 3, 5};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(records[i + 1].at("address"), JsonText(tool::RegisterAddressText(listed[i], 7)));
    EXPECT_EQ(records[i + 1].at("value"), JsonNumber(Number(DemoRegisterValue(listed[i], 7))));
  }
  int requests = 0;
  for (const std::string& line : Lines(result.err)) requests += line.find(" TX ") != std::string::npos ? 1 : 0;
  EXPECT_EQ(requests, 6) << "blocks 011, 012 and 000 of machine 01, block 000 of 02, 03 and 05";
}

// A float's NaN stays out of the numbers: null where it stands, said in the
// note; a float prints in its shortest exact form (3.1415927, not the double
// 3.1415927410125732).
TEST(ToolRead, TypedFieldsHoldNumbersOnly) {
  ToolRun run;
  // 0xFFC0 0x0000 is written to 020130-020131 and 0x4049 0x0FDB to 020132-020133, the pair the
  // test expects as 3.1415927.
  run.input = "write 020130 0xFFC0\nwrite 020131 0\nwrite 020132 0x4049\nwrite 020133 0x0FDB\n"
              "read 020130-020133 --type f32\nread 020130 --type f32\n";
  const ToolResult result = RunTool(OnLine({"shell", "--json"}), run);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::vector<JsonRecord> records = WithField(ParseJsonLines(result.out), "typed");
  ASSERT_EQ(records.size(), 2u) << result.out;
  const JsonValue& range = records[0].at("typed");
  // A range gives one typed value for each register, so four. The one that starts at 020132 is
  // entries[2].
  ASSERT_EQ(range.entries.size(), 4u) << result.out;
  EXPECT_EQ(range.entries[0], JsonNull()) << "0xFFC0 0x0000 is a NaN";
  EXPECT_EQ(range.entries[2], JsonNumber("3.1415927"));
  const JsonValue& block = records[1].at("typed");
  // A block gives five values from even offsets, so 020132-020133 is entries[1].
  ASSERT_EQ(block.entries.size(), 5u) << result.out;
  EXPECT_EQ(block.entries[0], JsonNull());
  EXPECT_EQ(block.entries[1], JsonNumber("3.1415927"));
  for (const JsonRecord& record : records) {
    EXPECT_NE(record.at("note").text.find("typed value of 020130 is "), std::string::npos) << result.out;
    EXPECT_NE(record.at("note").text.find("nan (no number)"), std::string::npos) << result.out;
  }
}

TEST(ToolRead, ThirtyTwoBitTypesTakeTheNextRegisterToo) {
  // Register 0009 of a block and 0010 of the next: two exchanges for one value.
  const ToolResult result = RunTool(OnLine({"read", "020009", "020120", "--type", "i32", "--json"}));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::vector<JsonRecord> records = ParseJsonLines(result.out);
  ASSERT_EQ(records.size(), 2u) << "one value for 020009, the block 020120";
  // The first register is the high word: 0xFFFF and 0xFFFE give -2.
  const auto i32 = [](std::uint16_t high, std::uint16_t low) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(high) << 16 | low);
  };
  EXPECT_EQ(records[0].at("typed"), JsonNumber(Number(i32(DemoRegisterValue(2, 9), DemoRegisterValue(2, 10)))));
  // The block's ten words, read as five 32-bit values from even offsets.
  EXPECT_EQ(records[1].at("values"), RegisterValues(2, 120, 10));
  std::vector<long long> pairs;
  for (int r = 120; r < 130; r += 2) pairs.push_back(i32(DemoRegisterValue(2, r), DemoRegisterValue(2, r + 1)));
  EXPECT_EQ(records[1].at("typed"), JsonNumbers(pairs));
  // In a range every register starts a value, the last with the register after the range.
  const ToolResult range = RunTool(OnLine({"read", "020128-020129", "--type", "u32", "--word-order", "lo-hi", "--json"}));
  // Here the first register is the low word. The range's second value also takes register 130,
  // which lies past the range.
  const auto u32LowFirst = [](std::uint16_t low, std::uint16_t high) { return static_cast<long long>(high) << 16 | low; };
  EXPECT_EQ(ParseJsonLines(range.out).at(0).at("typed"),
            JsonNumbers({u32LowFirst(DemoRegisterValue(2, 128), DemoRegisterValue(2, 129)),
                         u32LowFirst(DemoRegisterValue(2, 129), DemoRegisterValue(2, 130))}))
      << range.out;
  const ToolResult scaled = RunTool(OnLine({"read", "020001", "--scale", "0.5", "--offset", "-1000", "--json"}));
  // The scale is applied before the offset: 2001 * 0.5 - 1000 gives 0.5, where (2001 - 1000) * 0.5
  // would give 500.5.
  EXPECT_EQ(ParseJsonLines(scaled.out).at(0).at("typed"), JsonNumber("0.5")) << "2001 / 2 - 1000";
  // An unknown type is a usage error, exit 2, even on the line.
  EXPECT_EQ(RunTool(OnLine({"read", "020001", "--type", "u64"})).exitCode, 2);
}

TEST(ToolRead, RegistersStatusWordsAndFlagsForScripts) {
  const ToolResult result = RunTool(OnLine({"read", "010120", "010123", "01012303", "01$STAT", "02$STAT", "03$COMM", "--json"}));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // Only the notice: a run whose reads all succeed writes nothing else to stderr.
  EXPECT_EQ(result.err, SimulatedLineNotice());
  const std::vector<JsonRecord> records = ParseJsonLines(result.out);
  ASSERT_EQ(records.size(), 6u) << result.out;
  for (const JsonRecord& record : records) {
    EXPECT_TRUE(std::regex_match(record.at("time").text, kIsoTime)) << record.at("time").text;
    EXPECT_EQ(record.at("result"), JsonText("ok"));
    EXPECT_EQ(record.at("line"), JsonText("simulated"));
  }
  // The block is one record whose values are arrays, a register each.
  const JsonRecord& block = records[0];
  EXPECT_EQ(block.at("address"), JsonText("010120"));
  EXPECT_EQ(block.at("machine"), JsonNumber("1"));
  EXPECT_EQ(block.at("register"), JsonNumber("120"));
  EXPECT_EQ(block.at("count"), JsonNumber("10"));
  EXPECT_EQ(block.at("values"), RegisterValues(1, 120, 10));
  std::vector<JsonValue> hex;
  std::vector<long long> signedValues;
  for (int r = 120; r < 130; ++r) {
    hex.push_back(JsonText(Hex(DemoRegisterValue(1, r))));
    // The signed field is the same 16 bits read as a two's-complement value.
    signedValues.push_back(static_cast<std::int16_t>(DemoRegisterValue(1, r)));
  }
  EXPECT_EQ(block.at("hex"), JsonArray(hex));
  EXPECT_EQ(block.at("signed"), JsonNumbers(signedValues));
  EXPECT_EQ(records[1].at("address"), JsonText("010123"));
  EXPECT_EQ(records[1].at("value"), JsonNumber(Number(DemoRegisterValue(1, 123))));
  // Bit 3 of that register, read through its block.
  EXPECT_EQ(records[2].at("bit"), JsonNumber("3"));
  // A bit record holds 0 or 1, shifted out of its register's value, and no hex.
  EXPECT_EQ(records[2].at("value"), JsonNumber(Number((DemoRegisterValue(1, 123) >> 3) & 1)));
  EXPECT_EQ(records[2].at("hex"), JsonText(""));
  // The driver keeps the status word of the last reply; a one-shot run that
  // asked machine 02 nothing else reads it first.
  EXPECT_EQ(records[3].at("value"), JsonNumber(Number(DemoStatusWord(1))));
  EXPECT_EQ(records[4].at("value"), JsonNumber(Number(DemoStatusWord(2))));
  EXPECT_EQ(records[4].at("note"), JsonText(""));
  // A communication flag of 0 is said to be enabled in the note.
  EXPECT_EQ(records[5].at("value"), JsonNumber("0"));
  EXPECT_EQ(records[5].at("note"), JsonText("enabled"));
}

// A one-shot run starts the driver afresh: it knows no status word until the
// machine answered, so the machine is read first. A shell keeps the
// driver's record as it stands.
TEST(ToolRead, AStatusWordIsTheMachinesOwnOrItsReadFails) {
  const ToolResult answered = RunTool(OnLine({"read", "02$STAT", "--json"}));
  ASSERT_EQ(answered.exitCode, 0) << answered.err;
  const std::vector<JsonRecord> records = ParseJsonLines(answered.out);
  ASSERT_EQ(records.size(), 1u) << answered.out;
  EXPECT_EQ(records[0].at("value"), JsonNumber(Number(DemoStatusWord(2))));
  EXPECT_EQ(records[0].at("result"), JsonText("ok"));

  // Machine 09 is silent, so the read fails with exit 1 and a hint.
  const ToolResult silent = RunTool(OnLine({"read", "09$STAT", "--timeout", "60", "--json"}));
  EXPECT_EQ(silent.exitCode, 1) << silent.err;
  EXPECT_NE(silent.err.find("machine 09 did not answer"), std::string::npos) << silent.err;
  EXPECT_NE(silent.err.find("its status word is known only once it answers"), std::string::npos) << silent.err;
  // The 65535 of a status word not yet known is never given as a value in a one-shot run.
  EXPECT_EQ(silent.out.find("65535"), std::string::npos) << silent.out;

  ToolRun run;
  // In the shell, the first status read comes before any exchange with machine 03. The block read
  // 030000 gives the driver that machine's status word for the second.
  run.input = "read 03$STAT\nread 030000\nread 03$STAT\n";
  const ToolResult shell = RunTool(OnLine({"shell", "--json"}), run);
  const std::vector<JsonRecord> statuses = WithField(ParseJsonLines(shell.out), "note");
  ASSERT_EQ(statuses.size(), 2u) << shell.out;
  EXPECT_EQ(statuses[0].at("value"), JsonNumber("65535"));
  EXPECT_EQ(statuses[0].at("note"), JsonText("no reply from the machine yet in this shell"));
  EXPECT_EQ(statuses[1].at("value"), JsonNumber(Number(DemoStatusWord(3))));
}

// Takes the hours at offset 11, the minutes at 14 and the seconds with their fraction at 17:
// "T01:02:03.456Z" gives 3723.456.
double SecondsOfDay(const std::string& isoTime) {
  return std::stoi(isoTime.substr(11, 2)) * 3600.0 + std::stoi(isoTime.substr(14, 2)) * 60.0 +
         std::stod(isoTime.substr(17, 6));
}

// A silent machine between two others: three attempts of the time-out lie
// between the first value's read and the last's.
TEST(ToolRead, EachRecordCarriesTheTimeItsValuesWereRead) {
  // Machine 09 between 01 and 02 makes its attempts at 300 ms each before the last record's values
  // are read.
  const ToolResult result = RunTool(OnLine({"read", "010000", "090000", "020000", "--timeout", "300", "--json"}));
  const std::vector<JsonRecord> records = ParseJsonLines(result.out);
  ASSERT_EQ(records.size(), 3u) << result.out;
  const double first = SecondsOfDay(records[0].at("time").text);
  const double last = SecondsOfDay(records[2].at("time").text);
  EXPECT_GE(last - first, 0.6) << records[0].at("time").text << " " << records[2].at("time").text;
}

TEST(ToolRead, CsvHasOneHeadingAndTheSameValues) {
  const ToolResult result = RunTool(OnLine({"read", "020010", "--csv"}));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The heading is the exact column order scripts rely on.
  EXPECT_EQ(Lines(result.out).at(0),
            "time,address,machine,register,bit,value,hex,signed,result,note,reply_ms,suggested_timeout_ms,line");
  const std::vector<CsvRow> rows = ParseCsv(result.out);
  // The block 020010 gives ten rows, one for each register 0010 to 0019.
  ASSERT_EQ(rows.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    const CsvRow& row = rows[static_cast<std::size_t>(i)];
    EXPECT_TRUE(std::regex_match(row.at("time"), kIsoTime)) << row.at("time");
    EXPECT_EQ(row.at("value"), Number(DemoRegisterValue(2, 10 + i)));
    EXPECT_EQ(row.at("signed"), Number(static_cast<std::int16_t>(DemoRegisterValue(2, 10 + i))));
    EXPECT_EQ(row.at("bit"), "");
    EXPECT_EQ(row.at("reply_ms"), rows[0].at("reply_ms")) << "one exchange brought the block";
    EXPECT_EQ(row.at("suggested_timeout_ms"), "") << "a prompt reply at the default time-out";
  }
  EXPECT_GT(std::stod(rows[0].at("reply_ms")), 0.0);
}

// Off a terminal the table has no ANSI codes. The signed column is blank where it matches the
// value, as for 3000 in register 0000.
TEST(ToolRead, TablesShowTheSignedValueOnlyWhereItDiffers) {
  const ToolResult result = RunTool(OnLine({"read", "030000"}));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::vector<std::string> lines = Lines(result.out);
  ASSERT_EQ(lines.size(), 11u) << result.out;
  EXPECT_EQ(lines[0], "address  machine  register  value  hex     signed");
  EXPECT_EQ(lines[1], "030000         3         0   3000  0x0BB8");
  const std::uint16_t last = DemoRegisterValue(3, 9);
  // The block's last register is expected to differ when signed, so its line carries a fourth
  // column.
  EXPECT_EQ(lines[10], "030009         3         9  " + Number(last) + "  " + Hex(last) + "    " +
                           Number(static_cast<std::int16_t>(last)));
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
}

TEST(ToolRead, AMachineThatDoesNotAnswerIsDisabledAndTheHintSaysHowToBringItBack) {
  // 090000 gets no answer after three attempts, so machine 09 is disabled. 090010 then fails
  // without an exchange, and 010000 is still read.
  const ToolResult result = RunTool(OnLine({"read", "090000", "090010", "010000", "--timeout", "60", "--json"}));
  EXPECT_EQ(result.exitCode, 1);
  const std::vector<JsonRecord> records = ParseJsonLines(result.out);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].at("result"), JsonText("no-answer"));
  // A block that was not read keeps its ten places, each null.
  EXPECT_EQ(records[0].at("values"), JsonArray(std::vector<JsonValue>(10, JsonNull()))) << "nothing was read";
  EXPECT_EQ(records[1].at("result"), JsonText("disabled"));
  EXPECT_EQ(records[2].at("result"), JsonText("ok")) << "other machines are still read";
  EXPECT_EQ(records[2].at("values"), RegisterValues(1, 0, 10));
  const std::vector<std::string> errors = Lines(Diagnostics(result));
  ASSERT_GE(errors.size(), 2u) << result.err;
  // Machine 01's paced reply (38 ms) comes near a time-out of 60 ms on a
  // loaded test machine, and is then told after the failures.
  for (std::size_t i = 2; i < errors.size(); ++i) {
    EXPECT_EQ(errors[i].rfind("torva: machine 01 answered in", 0), 0u) << errors[i];
  }
  EXPECT_NE(errors[0].find("machine 09 did not answer (3 attempts of 60 ms)"), std::string::npos) << errors[0];
  // Each run starts with every machine enabled; only a shell keeps the flag.
  EXPECT_NE(errors[0].find("the next run of torva starts with it enabled again"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("in a shell re-enable it with: write 09$COMM 0"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("machine 09 is disabled"), std::string::npos) << errors[1];
}

// The expected driver lines must appear in this order. Other lines may come between them.
TEST(ToolRead, VerboseShowsTheDriversLogLinesInOrder) {
  const ToolResult result = RunTool(OnLine({"read", "090000", "--timeout", "60", "--verbose"}));
  EXPECT_EQ(result.exitCode, 1);
  const std::vector<std::string> lines = Lines(result.err);
  const std::vector<std::string> expected{
      "driver [32] TORVA> Timeout set to 6",
      "driver [32] TORVA> Machine 9 not responding, disabling communication to it!",
      "driver [32] TORVA> CloseCom() exited successfully",
      "driver [8] TORVA> EndKel() exited",
  };
  std::size_t next = 0;
  for (const std::string& line : lines) {
    if (next < expected.size() && line == expected[next]) ++next;
  }
  EXPECT_EQ(next, expected.size()) << result.err;
  // The driver's version line, at level 8, is the first line on stderr.
  EXPECT_EQ(lines.front().rfind("driver [8] ", 0), 0u) << "the version line comes first";
}

TEST(ToolRead, ARefusedAddressFailsAloneWithItsReason) {
  const ToolResult result = RunTool(OnLine({"read", "A10120", "010000", "--json"}));
  EXPECT_EQ(result.exitCode, 1);
  // 010000's ten values are still read after the refused address, and the refused address brings
  // the exit status to 1.
  EXPECT_EQ(ReadValues(ParseJsonLines(result.out)).size(), 10u);
  EXPECT_NE(result.err.find("address \"A10120\" refused: the character 'A' is not allowed"), std::string::npos)
      << result.err;
}

TEST(ToolWrite, ValuesWrittenInASessionAreReadBack) {
  ToolRun run;
  // Each write is read back by a later read. -2 is stored as 65534 and 0xFFFF as 65535. With the
  // flag at 1 the read fails; with the flag back at 0 it gives 65534 again.
  run.input =
      "write 030303 500\nread 030303\n"
      "write 030303 -2\nread 030303\n"
      "write 030310 1 2 3 4 5 6 7 8 9 0xFFFF\nread 030310\n"
      "write 03$COMM 1\nread 030303\n"
      "write 03$COMM 0\nread 030303\n";
  const ToolResult result = RunTool(OnLine({"shell", "--json"}), run);
  EXPECT_EQ(result.exitCode, 1) << "the read of the disabled machine fails";
  const std::vector<JsonRecord> records = ParseJsonLines(result.out);
  const std::vector<JsonRecord> writes = WithField(records, "read_back");
  // Five write records: the three register writes and the two flag writes.
  ASSERT_EQ(writes.size(), 5u);
  for (const JsonRecord& write : writes) {
    EXPECT_EQ(write.at("result"), JsonText("ok"));
    EXPECT_EQ(write.at("read_back"), JsonNull()) << "read back only after a failure or with --verify";
  }
  EXPECT_EQ(writes[1].at("values"), JsonNumbers({65534}));
  EXPECT_EQ(writes[2].at("values"), JsonNumbers({1, 2, 3, 4, 5, 6, 7, 8, 9, 65535}));
  EXPECT_EQ(writes[3].at("note"), JsonText("machine 03 disabled"));
  // 500, 65534, the ten block values, the failed read while disabled (""), then 65534 once enabled
  // again.
  const std::vector<std::string> expected{"500", "65534", "1", "2", "3", "4", "5", "6", "7", "8", "9", "65535", "", "65534"};
  std::vector<std::string> values = ReadValues(records);
  EXPECT_EQ(values, expected);
  EXPECT_NE(result.err.find("machine 03 is disabled"), std::string::npos) << result.err;
}

TEST(ToolWrite, WhatCannotBeWrittenIsRefused) {
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    const char* said;
  };
  // A status word, a single bit and a block write from a register that is not a multiple of 10 are
  // refused with exit 1. A flag of 256 is a usage error, exit 2.
  const Case cases[] = {
      {{"write", "01$STAT", "1"}, 1, "cannot be written"},
      {{"write", "01012303", "1"}, 1, "a single bit cannot be written"},
      {{"write", "010125", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, 1, "multiple of 10"},
      {{"write", "05$COMM", "256"}, 2, "a communication flag is 0 (enabled) or 1 to 255"},
  };
  for (const Case& c : cases) {
    const ToolResult result = RunTool(OnLine(c.arguments));
    EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments[1] << ": " << result.err;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << c.arguments[1] << ": " << result.err;
  }
}

TEST(ToolScan, FindsTheMachinesAndLeavesEveryFlagAsItWas) {
  ToolRun run;
  // Before the scan, 02 is disabled with flag 1 and 07 carries flag 3. After the scan all ten
  // flags are read.
  run.input =
      "write 02$COMM 1\nwrite 07$COMM 3\n"
      "scan --from 0 --to 9\n"
      "read 00$COMM 01$COMM 02$COMM 03$COMM 04$COMM 05$COMM 06$COMM 07$COMM 08$COMM 09$COMM\n";
  const ToolResult result = RunTool(OnLine({"shell", "--json", "--timeout", "100"}), run);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::vector<JsonRecord> records = ParseJsonLines(result.out);
  const std::vector<JsonRecord> probes = WithField(records, "answers");
  ASSERT_EQ(probes.size(), 10u);
  for (int machine = 0; machine < 10; ++machine) {
    const JsonRecord& probe = probes[static_cast<std::size_t>(machine)];
    const bool present = machine >= 1 && machine <= 5;
    EXPECT_EQ(probe.at("machine"), JsonNumber(Number(machine)));
    EXPECT_EQ(probe.at("answers").text, present ? "true" : "false") << machine;
    EXPECT_EQ(probe.at("status"), JsonText(present ? Hex(DemoStatusWord(machine)) : "")) << machine;
  }
  // Machine 02's probe record shows the flag it had before the scan.
  EXPECT_EQ(probes[2].at("flag_before"), JsonNumber("1")) << "a disabled machine is probed too";
  EXPECT_EQ(probes[7].at("flag_before"), JsonNumber("3"));
  // The silent machines' probes disable them, yet every flag reads back as it stood before: 02
  // still 1, 07 still 3, the rest 0.
  const std::vector<std::string> flags{"0", "0", "1", "0", "0", "0", "0", "3", "0", "0"};
  EXPECT_EQ(ReadValues(records), flags) << "silent machines 00 and 06 to 09 were disabled by their probes";
  // The summary is the one record with a "text" field.
  const JsonRecord summary = WithField(records, "text").at(0);
  EXPECT_NE(summary.at("text").text.find("5 of 10 machines answer: 01 02 03 04 05"), std::string::npos);
  EXPECT_EQ(summary.at("asked"), JsonNumber("10"));
  EXPECT_EQ(summary.at("answering"), JsonNumbers({1, 2, 3, 4, 5}));
  EXPECT_EQ(summary.at("interrupted").text, "false");
}

TEST(ToolScan, ANoMachineLineIsExitOne) {
  // Machines 06 and 07 are both silent: the summary still goes to stdout, and the run exits 1.
  const ToolResult result = RunTool(OnLine({"scan", "--from", "6", "--to", "7", "--timeout", "60"}));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.out.find("0 of 2 machines answer"), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("no machine answered"), std::string::npos) << result.err;
}

TEST(ToolPoll, CountsExchangesFailuresAndRefusalsPerMachine) {
  const ToolResult result =
      RunTool(OnLine({"poll", "010005", "080000", "--count", "3", "--interval", "20", "--timeout", "150", "--json"}));
  EXPECT_EQ(result.exitCode, 1);
  const std::vector<JsonRecord> records = ParseJsonLines(result.out);
  // Three rounds of two addresses give six value records.
  ASSERT_EQ(WithField(records, "hex").size(), 6u) << "two values a round";
  const std::vector<JsonRecord> machines = WithField(records, "exchanges");
  ASSERT_EQ(machines.size(), 3u) << "machines 01 and 08, then the summary";
  EXPECT_EQ(machines[0].at("machine"), JsonNumber("1"));
  EXPECT_EQ(machines[0].at("exchanges"), JsonNumber("3"));
  EXPECT_EQ(machines[0].at("failures"), JsonNumber("0"));
  EXPECT_EQ(machines[0].at("state"), JsonText("answering"));
  EXPECT_GT(std::stod(machines[0].at("mean_ms").text), 0.0);
  // Machine 08 is asked once and fails. It is then disabled and skipped for the other two rounds,
  // and has no reply to average.
  EXPECT_EQ(machines[1].at("exchanges"), JsonNumber("1"));
  EXPECT_EQ(machines[1].at("failures"), JsonNumber("1"));
  EXPECT_EQ(machines[1].at("disabled"), JsonNumber("2"));
  EXPECT_EQ(machines[1].at("mean_ms"), JsonNull());
  EXPECT_EQ(machines[2].at("record"), JsonText("summary"));
  EXPECT_EQ(machines[2].at("rounds"), JsonNumber("3"));
  // "answered" counts the exchanges that got a reply, here machine 01's three.
  EXPECT_EQ(machines[2].at("answered"), JsonNumber("3"));
  // The failure is told once when it starts, and once more when it turns into disabled.
  const std::vector<std::string> lines = Lines(Diagnostics(result));
  // Machine 08 gets two diagnostic lines: one when its failure starts, one when it becomes
  // disabled.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("torva: 080000: ", 0) == 0; }),
            2)
      << result.err;
}

TEST(ToolPoll, ReenableAsksADisabledMachineAgainAndHealthIsKeptPerMachine) {
  // --reenable 0 enables machine 08 again at once, so it is asked every round.
  const ToolResult result = RunTool(OnLine({"poll", "010005", "080000", "--count", "3", "--interval", "20",
                                            "--timeout", "100", "--reenable", "0", "--json"}));
  EXPECT_EQ(result.exitCode, 1);
  const std::vector<JsonRecord> machines = WithField(ParseJsonLines(result.out), "reenables");
  ASSERT_EQ(machines.size(), 2u) << result.out;
  const JsonRecord& answering = machines[0];
  EXPECT_EQ(answering.at("answers"), JsonNumber("3"));
  EXPECT_EQ(answering.at("no_answer"), JsonNumber("0"));
  EXPECT_EQ(answering.at("reenables"), JsonNumber("0"));
  // min, median and max must come in that order for the answering machine.
  EXPECT_LE(std::stod(answering.at("min_ms").text), std::stod(answering.at("median_ms").text));
  EXPECT_LE(std::stod(answering.at("median_ms").text), std::stod(answering.at("max_ms").text));
  EXPECT_TRUE(std::regex_match(answering.at("last_good").text, kIsoTime)) << answering.at("last_good").text;
  const JsonRecord& silent = machines[1];
  EXPECT_EQ(silent.at("machine"), JsonNumber("8"));
  EXPECT_EQ(silent.at("exchanges"), JsonNumber("3")) << "asked again every round";
  EXPECT_EQ(silent.at("no_answer"), JsonNumber("3"));
  EXPECT_EQ(silent.at("bad_replies"), JsonNumber("0"));
  EXPECT_EQ(silent.at("disabled"), JsonNumber("0"));
  // Two re-enables, before rounds 2 and 3, and it is never counted as disabled.
  EXPECT_EQ(silent.at("reenables"), JsonNumber("2"));
  EXPECT_EQ(silent.at("median_ms"), JsonNull());
  EXPECT_EQ(silent.at("last_good"), JsonText(""));
}

// The interval is the rounds' period: a round that takes 600 ms (a silent
// machine, three attempts of 200 ms) shortens the pause after it, so three
// rounds a second apart end near 2.6 s, not 3.8 s as pauses of a whole
// interval would make them; one longer than the interval is said once.
TEST(ToolPoll, TheIntervalIsThePeriodOfTheRounds) {
  const ToolResult paced = RunTool(OnLine({"poll", "080000", "--count", "3", "--interval", "1000", "--timeout", "200",
                                           "--reenable", "0", "--json"}));
  const std::vector<JsonRecord> summary = WithField(ParseJsonLines(paced.out), "rounds");
  ASSERT_EQ(summary.size(), 1u) << paced.out;
  EXPECT_EQ(summary[0].at("rounds"), JsonNumber("3"));
  EXPECT_LT(std::stod(summary[0].at("seconds").text), 3.2) << "pauses of a whole interval after each round";
  EXPECT_EQ(paced.err.find("longer than --interval"), std::string::npos) << paced.err;

  const ToolResult late = RunTool(OnLine({"poll", "080000", "--count", "3", "--interval", "10", "--timeout", "60",
                                          "--reenable", "0", "--json"}));
  // Each round takes three attempts of 60 ms, far more than 10 ms, yet the warning is given only
  // once.
  const std::vector<std::string> lines = Lines(late.err);
  const auto said = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("longer than --interval 10 ms: the next starts at once") != std::string::npos;
  });
  EXPECT_EQ(said, 1) << late.err;
}

// Off a terminal, poll prints one heading, then one line for each value.
TEST(ToolPoll, PrintsOneLineAValueUnderOneHeadingWhenNotOnATerminal) {
  const ToolResult result = RunTool(OnLine({"poll", "010005", "020009", "--count", "3", "--interval", "10"}));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << "no terminal, no ANSI";
  const std::vector<std::string> lines = Lines(result.out);
  ASSERT_GE(lines.size(), 7u) << result.out;
  EXPECT_EQ(lines[0], "time                      address   value  hex     note");
  const std::regex valueLine(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z  0[12]000[59]  +\d+  0x[0-9A-F]{4}.*)");
  for (std::size_t i = 1; i <= 6; ++i) EXPECT_TRUE(std::regex_match(lines[i], valueLine)) << lines[i];
  EXPECT_NE(lines[2].find("020009    " + Number(DemoRegisterValue(2, 9)) + "  " + Hex(DemoRegisterValue(2, 9))),
            std::string::npos)
      << lines[2];
  EXPECT_EQ(std::count(lines.begin(), lines.end(), lines[0]), 1) << "one heading";
  // The summary line follows, with rounds and exchange counts.
  EXPECT_NE(result.out.find("--- 3 rounds in"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("6 exchanges, 6 answered, 0 failed"), std::string::npos) << result.out;
}

TEST(ToolTrace, TheBytesGoToStderrOrAFileAndNeverToStdout) {
  const ToolResult traced = RunTool(OnLine({"read", "010120", "--trace"}));
  ASSERT_EQ(traced.exitCode, 0) << traced.err;
  const std::vector<std::string> lines = Lines(Diagnostics(traced));
  // A block read is one request and one reply, so two trace lines after the notice.
  ASSERT_EQ(lines.size(), 2u) << traced.err;
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, kTraceLine)) << line;
  // The block read request for block 13 of machine 01 and the machine's reply.
  EXPECT_NE(lines[0].find(" TX 02 2F 00 01 00 50 44 44 52 00 00 0D 00"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" RX 02 4F 00 01 00"), std::string::npos) << lines[1];
  EXPECT_EQ(traced.out, RunTool(OnLine({"read", "010120"})).out) << "stdout is what it is without a trace";

  const std::filesystem::path file = std::filesystem::temp_directory_path() / "torva-tool-trace.txt";
  // The file is removed before the run so that old lines cannot count, and again afterwards.
  std::filesystem::remove(file);
  const ToolResult toFile = RunTool(OnLine({"read", "010120", "--trace-file", file.string()}));
  ASSERT_EQ(toFile.exitCode, 0) << toFile.err;
  // With --trace-file nothing is added to stderr after the notice.
  EXPECT_EQ(Diagnostics(toFile), "");
  std::ifstream in(file);
  std::stringstream written;
  written << in.rdbuf();
  EXPECT_EQ(Lines(written.str()).size(), 2u) << written.str();
  EXPECT_NE(written.str().find(" TX 02 2F 00 01 00"), std::string::npos);
  in.close();
  std::filesystem::remove(file);
}

TEST(ToolTrace, DecodedAddsALineAFrameAndMarksRetries) {
  const ToolResult result = RunTool(OnLine({"read", "010120", "090000", "--trace=decoded", "--timeout", "300"}));
  EXPECT_EQ(result.exitCode, 1) << "machine 09 is silent";
  std::vector<std::string> decoded;
  for (const std::string& line : Lines(result.err)) {
    const std::size_t at = line.find(" = ");
    // The text from two characters before " = " keeps the direction and the decoded frame.
    if (at != std::string::npos) decoded.push_back(line.substr(at - 2));
  }
  // Machine 09 gets the first request and two more. Each of those two is marked as a retry after
  // no reply in time.
  const std::vector<std::string> expected{
      "TX = request machine 01 codes PD DR block 13 checksum right",
      "RX = reply machine 01 codes PD DR block 13 status 0x0101 checksum right",
      "TX = request machine 09 codes PD DR block 1 checksum right",
      "TX = request machine 09 codes PD DR block 1 checksum right, after no reply in time: retry 1",
      "TX = request machine 09 codes PD DR block 1 checksum right, after no reply in time: retry 2",
  };
  EXPECT_EQ(decoded, expected) << result.err;
}

TEST(ToolOptions, BeforeOrAfterTheCommandWithOrWithoutEquals) {
  // Options before or after the command, written with "=" or as a separate word, all give the same
  // read of ten values.
  const std::vector<std::vector<std::string>> spellings{
      {"--json", "read", "020010"},
      {"read", "020010", "--json"},
      {"--baud=19200", "--json", "read", "020010", "--timeout", "500"},
      {"--baud", "19200", "read", "--timeout=500", "020010", "--json"},
  };
  for (const std::vector<std::string>& words : spellings) {
    const ToolResult result = RunTool(OnLine(words));
    EXPECT_EQ(result.exitCode, 0) << words.front() << ": " << result.err;
    EXPECT_EQ(ReadValues(ParseJsonLines(result.out)).size(), 10u) << words.front() << ": " << result.out;
  }
}

// The demo prints the commands it runs, a poll of three rounds and a table row for 020005. On
// stderr it reports that machine 07 did not answer.
TEST(ToolDemo, RunsTheWholeJob) {
  const ToolResult result = RunTool(OnLine({"demo"}));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("$ torva info"), std::string::npos);
  EXPECT_NE(result.out.find("--- 3 rounds in"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("020005         2         5   4660  0x1234"), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("machine 07 did not answer"), std::string::npos) << result.err;
}

}  // namespace
