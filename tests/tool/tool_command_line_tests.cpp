// torva as a program, where no line is needed: help, usage errors, the
// driver's description and its address parser.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/command.h"
#include "support/driver_calls.h"
#include "tool/script_output.h"
#include "tool/tool_process.h"

namespace {

// Help is matched on "sage: torva", without its first letter, so the page may start with "Usage"
// or "usage".
TEST(ToolHelp, EveryCommandExplainsItself) {
  for (const tool::Command& command : tool::Commands()) {
    const ToolResult result = RunTool({command.name, "--help"});
    EXPECT_EQ(result.exitCode, 0) << command.name << ": " << result.err;
    EXPECT_NE(result.out.find("sage: torva"), std::string::npos) << command.name << ":\n" << result.out;
  }
  const ToolResult overview = RunTool({"--help"});
  EXPECT_EQ(overview.exitCode, 0);
  // Each name is looked for with two spaces before it and one after, so a name that only appears
  // inside a longer word does not count.
  for (const tool::Command& command : tool::Commands()) {
    EXPECT_NE(overview.out.find(std::string("  ") + command.name + " "), std::string::npos) << command.name;
  }
}

// Help that is not shown on a terminal is 80 columns wide, the simulator's too.
TEST(ToolHelp, OffATerminalEveryLineFitsEightyColumns) {
  // The pages are the general help plus the help page of every command.
  std::vector<std::vector<std::string>> pages{{"--help"}};
  for (const tool::Command& command : tool::Commands()) pages.push_back({command.name, "--help"});
  for (const std::vector<std::string>& page : pages) {
    const ToolResult result = RunTool(page);
    ASSERT_EQ(result.exitCode, 0) << page.front() << ": " << result.err;
    std::size_t widest = 0;
    for (const std::string& line : Lines(result.out)) {
      const bool example = line.rfind("  register 3 120", 0) == 0;  // kept as written
      if (!example) {
        EXPECT_LE(line.size(), 80u) << page.front() << ": " << line;
      }
      widest = std::max(widest, line.size());
    }
    // A lower limit too: some line must reach 70 columns, which shows the text is filled out to
    // the width and not just under it.
    EXPECT_GE(widest, 70u) << page.front() << ": paragraphs are filled, not left short";
  }
}

TEST(ToolExitStatus, MistakesOnTheCommandLineAreTwoAndPortsThatCannotOpenThree) {
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    const char* said;  // on stderr
  };
  // Each case gives the arguments, the exit status and a part of stderr. Usage mistakes exit 2, a
  // port or library that cannot be opened exits 3, and the addresses the driver refuses for their
  // length exit 1. The least usable time-out depends on the rate and the command: 60 ms by
  // default, 1220 ms at 600 baud, 320 ms for a scan at 2400 baud.
  const Case cases[] = {
      {{}, 2, "torva demo"},
      {{"frobnicate"}, 2, "unknown command \"frobnicate\"; torva --help"},
      {{"raed", "010120"}, 2, "unknown command \"raed\" (did you mean \"read\"?)"},
      {{"read", "010120", "--jsno"}, 2, "unknown option --jsno (did you mean \"--json\"?)"},
      {{"poll", "010120", "--intervall=5"}, 2, "unknown option --intervall=5 (did you mean \"--interval\"?)"},
      {{"read"}, 2, "at least one address"},
      {{"read", "010120", "--bogus"}, 2, "unknown option --bogus"},
      {{"--bogus", "read", "010120"}, 2, "unknown option --bogus"},
      {{"read", "010120", "--trace=file.txt"}, 2, "a file is --trace-file FILE"},
      {{"read", "010120", "--baud", "5000000"}, 2, "--baud must be a number from 1 to 4000000, not \"5000000\""},
      {{"read", "010120", "--parity", "sometimes"}, 2, "--parity is none, odd, even, mark or space"},
      {{"read", "010120", "--stop-bits", "3"}, 2, "--stop-bits is 1, 1.5 or 2"},
      {{"read", "010120", "--timeout", "0"}, 2, "--timeout must be a number from 10"},
      {{"read", "010120", "--timeout", "50"}, 2, "the least usable time-out is 60 ms"},
      {{"read", "010120", "--baud", "600", "--timeout", "1210"}, 2, "the least usable time-out is 1220 ms"},
      {{"scan", "--baud", "2400", "--timeout", "200"}, 2, "the least usable time-out is 320 ms"},
      {{"read", "010120", "--baud", "10"}, 2, "choose a faster rate"},
      {{"read", "010120", "--data-bits", "9"}, 2, "--data-bits must be a number from 5 to 8, not \"9\""},
      {{"read", "010120", "--sim-baud", "2000000"}, 2, "--sim-baud must be a number from 1 to 1000000"},
      {{"read", "010120", "--type", "u64"}, 2, "--type is u16, i16, hex, bin, u32, i32 or f32, not \"u64\""},
      {{"poll", "010120", "--word-order", "middle"}, 2, "--word-order is hi-lo or lo-hi, not \"middle\""},
      {{"read", "010120", "--scale", "1,5"}, 2, "--scale must be a decimal number, not \"1,5\""},
      {{"parse", "010120", "--block", "ten"}, 2, "--block must be a number from"},
      {{"poll", "010120", "--reenable", "-1"}, 2, "--reenable must be a number from 0 to 86400"},
      {{"read", "1500000"}, 1, "\"1500000\" has 7 characters"},
      {{"read", "010123159"}, 1, "\"010123159\" has 9 characters"},
      {{"read", "010120", "--json", "--csv"}, 2, "exclude each other"},
      {{"read", "010120", "--sim-port", "COM2"}, 2, "--sim-port needs --port"},
      {{"write", "010120", "1", "2"}, 2, "ten values, not 2"},
      {{"write", "010123", "65536"}, 2, "a value must be a number from -32768 to 65535"},
      {{"write", "010123"}, 2, "at least one value"},
      {{"scan", "--from", "9", "--to", "3"}, 2, "--from must not be above --to"},
      {{"scan", "--to", "100"}, 2, "--to must be a number from 0 to 99"},
      {{"poll", "010120", "--count", "0"}, 2, "--count must be a number from 1"},
      {{"parse"}, 2, "one address"},
      {{"info", "--port", "COM3"}, 2, "unknown option --port"},
      {{"read", "010120", "--port", MissingPort()}, 3, "cannot open port"},
      {{"info", "--driver", "no-such-driver-library"}, 3, "cannot load the driver library no-such-driver-library"},
  };
  for (const Case& c : cases) {
    const ToolResult result = RunTool(c.arguments);
    // The first argument labels a failure; the case with no arguments shows as "(nothing)".
    const std::string shown = c.arguments.empty() ? "(nothing)" : c.arguments.front();
    EXPECT_EQ(result.exitCode, c.exitCode) << shown << ": " << result.err;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << shown << ": " << result.err;
    // Every case leaves stdout empty, even those that exit 1: an error appears only on stderr.
    EXPECT_EQ(result.out, "") << shown;
  }
}

// Both spellings must print exactly two lines: the tool's version, then the driver library. The
// default library's name contains "torva".
TEST(ToolVersion, ShowsTheVersionAndTheDriverLibrary) {
  for (const char* flag : {"--version", "-V"}) {
    const ToolResult result = RunTool({flag});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out;
    EXPECT_EQ(lines[0].rfind("torva ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("driver library: ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("torva"), std::string::npos) << lines[1];
  }
  // With --driver, the second line reports the library named on the command line.
  const ToolResult named = RunTool({"--driver", "other-driver.so", "-V"});
  EXPECT_NE(named.out.find("driver library: other-driver.so"), std::string::npos) << named.out;
}

// The expected description comes from the driver itself through CallDriver, so the tool's vendor
// and context size are compared with the driver's own values.
TEST(ToolInfo, ShowsTheDescriptionTheDriverGivesAHost) {
  DriverInfo expected{};
  ASSERT_EQ(CallDriver(kOpGetKelInfo, nullptr, &expected), 0);
  const ToolResult json = RunTool({"info", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const std::vector<JsonRecord> records = ParseJsonLines(json.out);
  ASSERT_EQ(records.size(), 1u);
  const JsonRecord& info = records.front();
  EXPECT_EQ(info.at("vendor"), JsonText(expected.vendor));
  EXPECT_EQ(info.at("context_size"), JsonNumber(std::to_string(expected.contextSize)));
  // Rate, parity and stop bits are the fixed defaults the tool reports for the line.
  EXPECT_EQ(info.at("baud"), JsonNumber("19200"));
  EXPECT_EQ(info.at("parity"), JsonText("none"));
  EXPECT_EQ(info.at("stop_bits"), JsonText("1"));
  // The banner's code page 437 box arrives in UTF-8, with plain line ends.
  const std::string& banner = info.at("banner").text;
  EXPECT_EQ(banner.rfind("\u250C\u2500", 0), 0u) << banner;
  EXPECT_NE(banner.find("\u2518\n"), std::string::npos);
  // Not one \r may be left anywhere in the banner, not only at its end.
  EXPECT_EQ(banner.find('\r'), std::string::npos);

  const ToolResult csv = RunTool({"info", "--csv"});
  const std::vector<CsvRow> rows = ParseCsv(csv.out);
  ASSERT_EQ(rows.size(), 1u);
  // The CSV cell must equal the JSON string exactly, so both formats' quoting must give back the
  // same banner.
  EXPECT_EQ(rows[0].at("banner"), banner);
  EXPECT_EQ(rows[0].at("host_code_a"), std::to_string(expected.hostCodeA));
}

// `field` names a field of the one JSON record the parse prints, and `says` is a part of that
// field's text.
struct ParseCase {
  std::vector<std::string> arguments;
  int exitCode;
  const char* field;  // of the JSON record
  const char* says;   // part of that field
};

TEST(ToolParse, AcceptedAddressesShowTheirRecordAndRefusedOnesTheReason) {
  const ParseCase cases[] = {
      {{"010123"}, 0, "meaning", "register 0123 of machine 01"},
      {{"01012300", "--type", "6"}, 0, "meaning", "bit 0 of register 0123 of machine 01"},
      {{"05$comm", "--type", "1"}, 0, "meaning", "communication flag of machine 05"},
      {{"99$STAT"}, 0, "meaning", "status word of machine 99"},
      {{"010120", "--block", "10"}, 0, "meaning", "registers 0120 to 0129 of machine 01"},
      {{"90$COMM", "--block", "10"}, 0, "meaning", "communication flags of machines 90 to 99"},
      {{"01012316", "--type", "6"}, 1, "reason", "bit number 16 is too large"},
      {{"010123", "--type", "6"}, 1, "reason", "data type 6 names a bit"},
      {{"01012300"}, 1, "reason", "only in a single address of data type 6"},
      {{"01012300", "--block", "10"}, 1, "reason", "only in a single address of data type 6"},
      {{"A10123"}, 1, "reason", "the character 'A' is not allowed"},
      {{"A10123"}, 1, "driver_log", "illegal char A"},
      {{"01123"}, 1, "reason", "has 5 characters"},
      // The driver takes a seventh character as a bit number; the tool does not.
      {{"1500000", "--type", "6"}, 0, "note", "none of the documented forms (\"1500000\" has 7 characters"},
      {{"01$STAT", "--type", "2"}, 1, "reason", "data types 0 and 1 only"},
      {{"X7$STAT"}, 1, "reason", "must be 00 to 99"},
      {{"01$STAT", "--block", "1"}, 1, "reason", "$STAT has no block form"},
      {{"010125", "--block", "10"}, 1, "reason", "multiple of 10, e.g. 010120"},
      {{"010120", "--block", "20"}, 1, "reason", "exactly 10 registers"},
      {{"91$COMM", "--block", "10"}, 1, "reason", "run past machine 99"},
      {{"91$COMM", "--block", "10"}, 1, "driver_log", "Block addr + block size bigger than allowed"},
  };
  // Each case runs as: parse, its arguments, then --json.
  for (const ParseCase& c : cases) {
    std::vector<std::string> arguments{"parse"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    arguments.push_back("--json");
    const ToolResult result = RunTool(arguments);
    // The label joins the address and the field, because A10123 and 91$COMM each appear twice with
    // different fields.
    const std::string shown = c.arguments.front() + " " + c.field;
    EXPECT_EQ(result.exitCode, c.exitCode) << shown << ": " << result.err;
    const std::vector<JsonRecord> records = ParseJsonLines(result.out);
    ASSERT_EQ(records.size(), 1u) << shown;
    // A missing field makes at() throw, which gtest reports as a failure of this test.
    EXPECT_NE(records[0].at(c.field).text.find(c.says), std::string::npos) << shown << ": " << records[0].at(c.field).text;
    // "accepted" is "true" exactly when the exit status is 0.
    EXPECT_EQ(records[0].at("accepted").text, c.exitCode == 0 ? "true" : "false") << shown;
    // A refusal is also the one line on stderr.
    EXPECT_EQ(result.err.find("refused") != std::string::npos, c.exitCode != 0) << shown << ": " << result.err;
  }
}

// "07123405" with data type 6 splits into machine 07, register 1234 and bit 05. The record gives
// numbers without leading zeros: 7, 1234 and 5.
TEST(ToolParse, TheRecordIsTheDriversAddressRecord) {
  const ToolResult result = RunTool({"parse", "07123405", "--type", "6", "--json"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const JsonRecord record = ParseJsonLines(result.out).at(0);
  EXPECT_EQ(record.at("machine"), JsonNumber("7"));
  EXPECT_EQ(record.at("kind"), JsonText("register"));
  EXPECT_EQ(record.at("kind_code"), JsonNumber("0"));
  EXPECT_EQ(record.at("address"), JsonNumber("1234"));
  EXPECT_EQ(record.at("bit"), JsonNumber("5"));
  EXPECT_EQ(record.at("width"), JsonNumber("16"));
  // A status address leaves the address field alone.
  const JsonRecord status = ParseJsonLines(RunTool({"parse", "07$STAT", "--json"}).out).at(0);
  // The status address's kind code is compared as a number, 83, and its address is null, not 0.
  EXPECT_EQ(status.at("kind_code"), JsonNumber("83"));
  EXPECT_EQ(status.at("address"), JsonNull());
}

}  // namespace
