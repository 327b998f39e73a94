// Settings of a simulated line from configuration text and from torva-sim's
// command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "helpers/help_text.h"
#include "sim/sim_config.h"
#include "sim/sim_main.h"
#include "simulator_line_fixture.h"

namespace {

// Runs ParseSimArguments over "torva-sim ARGS...".
bool Parse(std::vector<std::string> args, sim::Simulator& simulator, sim::SimOptions* options,
           std::string* error) {
  // The program name goes in front because ParseSimArguments takes argc and argv the way main
  // does. `args` is taken by value, so the strings stay alive and writable for as long as the
  // pointers into them are used.
  args.insert(args.begin(), "torva-sim");
  std::vector<char*> argv;
  // In C++17, data() on a non-const string gives the char* that argv needs. The pointers stay
  // valid because `args` is not resized after this loop.
  for (std::string& arg : args) argv.push_back(arg.data());
  return sim::ParseSimArguments(static_cast<int>(argv.size()), argv.data(), simulator, options, error);
}

// One configuration text covers whole-line and trailing comments, a blank line, machine ranges and
// lists, hex and decimal values, and each fault kind. The second ApplyConfigText then shows that
// further text adds to a simulator that is already set up.
TEST(SimConfigText, AppliesEverySetting) {
  sim::Simulator simulator;
  std::string error;
  ASSERT_TRUE(ApplyConfigText(simulator, R"(# a line of eleven machines
machines 0-9,20
machine 3 status 0x10   # comment after a setting
machine 4-5 status 7
register 3 120 500 0x1F5 502

readonly 3 121,130-131
fault 4 silent
fault 5 silent-after 10
fault 6 bad-checksum 3
fault 6 wrong-codes 2
fault 7 nack 3
fault 8 cut 20
fault 9 noise 02 02 FF
fault 9 delay 30
pace 19200
)",
                              &error))
      << error;
  // "machines 0-9,20" joins an inclusive range and a single machine, so 9 and 20 are present while
  // 10, 19 and 21 in between and past them are not.
  for (int m : {0, 9, 20}) EXPECT_TRUE(simulator.Present(m)) << m;
  for (int m : {10, 19, 21, 99}) EXPECT_FALSE(simulator.Present(m)) << m;
  // The trailing "# comment after a setting" is dropped, leaving 0x10 as the whole value.
  EXPECT_EQ(simulator.Status(3), 0x10);
  // "machine 4-5 status 7" reaches the end of the range, so machine 5 has status 7 as well.
  EXPECT_EQ(simulator.Status(5), 7);
  // "register 3 120 500 0x1F5 502" fills consecutive registers from 120: 500 goes to 120, 0x1F5
  // (501) to 121 and 502 to 122. Register 123 keeps 0 because the list ended.
  EXPECT_EQ(simulator.Register(3, 120), 500);
  EXPECT_EQ(simulator.Register(3, 121), 501);
  EXPECT_EQ(simulator.Register(3, 122), 502);
  EXPECT_EQ(simulator.Register(3, 123), 0);
  // "121,130-131" mixes a single address and a range. Register 129 lies in the gap and is not
  // read-only.
  for (int address : {121, 130, 131}) EXPECT_TRUE(simulator.ReadOnly(3, address)) << address;
  EXPECT_FALSE(simulator.ReadOnly(3, 129));
  EXPECT_TRUE(simulator.Faults(4).silent);
  EXPECT_EQ(simulator.Faults(5).silentAfterReplies, 10);
  EXPECT_EQ(simulator.Faults(6).badChecksumReplies, 3);
  // The two fault lines for machine 6 set different fields, and the later line leaves the earlier
  // one's field as it was.
  EXPECT_EQ(simulator.Faults(6).wrongCodeReplies, 2) << "faults of one machine add up";
  EXPECT_EQ(simulator.Faults(7).nackIndex, 3);
  EXPECT_EQ(simulator.Faults(8).cutAfterBytes, 20);
  EXPECT_EQ(simulator.Faults(9).noiseBeforeReply, (std::vector<std::uint8_t>{0x02, 0x02, 0xFF}));
  EXPECT_EQ(simulator.Faults(9).replyDelayMs, 30);
  EXPECT_FALSE(simulator.Faults(8).silent);
  EXPECT_EQ(simulator.Pacing(), 19200u);

  // "fault 9 none" clears machine 9's noise and delay. "4-6" sets the delay on three machines at
  // once.
  ASSERT_TRUE(ApplyConfigText(simulator, "fault 9 none\nfault 4-6 delay 5", &error)) << error;
  EXPECT_TRUE(simulator.Faults(9).noiseBeforeReply.empty());
  EXPECT_EQ(simulator.Faults(9).replyDelayMs, 0);
  for (int m : {4, 5, 6}) EXPECT_EQ(simulator.Faults(m).replyDelayMs, 5) << m;
}

TEST(SimConfigText, ReportsTheFirstBadLineAndWhatIsWrong) {
  struct Case {
    const char* line;
    const char* message;
  };
  // Each message names the bound that was broken. "machines 9-2" reports '2' against 9 to 99,
  // since a range cannot end below its start. "register 3 9999 1 2" starts at a valid address, but
  // its second value would land on register 10000.
  const Case cases[] = {
      {"bogus 1", "unknown setting 'bogus'"},
      {"machine 100 status 1", "machine '100' is not a number from 0 to 99"},
      {"machine 3 status", "'machine' is written 'machine M status V'"},
      {"machine 3 state 1", "'machine' is written 'machine M status V'"},
      {"machines 0-9,x", "machine 'x' is not a number from 0 to 99"},
      {"machines 9-2", "machine '2' is not a number from 9 to 99"},
      {"register 3 9999 1 2", "the values run past register 9999"},
      {"register 3 10000 1", "register '10000' is not a number from 0 to 9999"},
      {"register 3 1 0x10000", "value '0x10000' is not a number from 0 to 65535"},
      {"register 3 1 12ab", "value '12ab' is not a number"},
      {"register 3 1", "'register' is written 'register M ADDR V...'"},
      {"readonly 3", "'readonly' is written 'readonly M LIST'"},
      {"fault 4 zap", "unknown fault 'zap' (one of silent, silent-after, bad-checksum"},
      {"fault 4 cut 36", "byte count '36' is not a number from 0 to 35; the fault is written 'fault M cut K"},
      {"fault 4 nack 10", "position '10' is not a number from 0 to 9"},
      {"fault 4 silent-after", "the fault is written 'fault M silent-after N'"},
      {"fault 4 silent now", "the fault is written 'fault M silent'"},
      {"fault 4 noise", "the fault is written 'fault M noise HH..."},
      {"fault 4 noise 02 2G", "byte '2G' is not a number from 0 to 255"},
      {"fault 4 delay -1", "delay '-1' is not a number"},
      {"script 5 maybe", "unknown scripted reply 'maybe'"},
      {"script 5 cut:36", "byte count '36' is not a number from 0 to 35"},
      {"pace fast", "baud rate 'fast' is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    sim::Simulator simulator;
    std::string error;
    EXPECT_FALSE(ApplyConfigText(simulator, std::string("machine 1 status 1\n# fine\n") + c.line, &error));
    // rfind with position 0 is a starts-with test.
    EXPECT_EQ(error.rfind("line 3: ", 0), 0u) << error;
    // Only a substring match is needed, so the table entries can be the front part of a longer
    // message.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(simulator.Status(1), 1) << "the lines before the bad one are applied";
  }
}

// Each flag sets the simulator to the same values a configuration line would. --port, --baud and
// --trace fill SimOptions instead.
TEST(SimArguments, FlagsAreSettingLines) {
  sim::Simulator simulator;
  sim::SimOptions options;
  std::string error;
  ASSERT_TRUE(Parse({"--machines", "0-9", "--status", "3=0x10", "--register", "3:120=500,501", "--readonly",
                     "3:130-131", "--fault", "4:silent", "--fault", "9:noise=02,02,FF", "--fault",
                     "6:bad-checksum=3", "--script", "5:silent,cut:4", "--pace", "9600", "--port", "COM2",
                     "--baud", "9600", "--trace"},
                    simulator, &options, &error))
      << error;
  // --machines 0-9 leaves machine 10 absent, as the "machines" setting does.
  EXPECT_FALSE(simulator.Present(10));
  EXPECT_EQ(simulator.Status(3), 0x10);
  // The comma list after '=' fills registers from 120 upward, so 501 lands on 121.
  EXPECT_EQ(simulator.Register(3, 121), 501);
  EXPECT_TRUE(simulator.ReadOnly(3, 131));
  EXPECT_TRUE(simulator.Faults(4).silent);
  EXPECT_EQ(simulator.Faults(9).noiseBeforeReply, (std::vector<std::uint8_t>{0x02, 0x02, 0xFF}));
  EXPECT_EQ(simulator.Faults(6).badChecksumReplies, 3);
  // --pace goes to the simulator and --baud goes to the options, two separate settings that are
  // both 9600 here.
  EXPECT_EQ(simulator.Pacing(), 9600u);
  EXPECT_EQ(options.port, "COM2");
  EXPECT_EQ(options.baudRate, 9600u);
  EXPECT_TRUE(options.trace);
  EXPECT_FALSE(options.help);
}

// In "--status=3=0x10" and "--fault=4:delay=30" the value keeps its own '=' signs, so only the
// first '=' ends the flag name. Both forms can be mixed on one command line.
TEST(SimArguments, ValuesFollowAnEqualsSignAsWell) {
  sim::Simulator simulator;
  sim::SimOptions options;
  std::string error;
  ASSERT_TRUE(Parse({"--status=3=0x10", "--port=COM2", "--fault=4:delay=30", "--baud", "1200"}, simulator, &options,
                    &error))
      << error;
  EXPECT_EQ(simulator.Status(3), 0x10);
  EXPECT_EQ(simulator.Faults(4).replyDelayMs, 30);
  EXPECT_EQ(options.port, "COM2");
  EXPECT_EQ(options.baudRate, 1200u);
}

TEST(SimArguments, CommandsComeFromATerminalUnlessToldOtherwise) {
  struct Case {
    std::vector<std::string> args;
    sim::ControlInput input;
    const char* socket;
  };
  const Case cases[] = {
      {{}, sim::ControlInput::kAuto, ""},
      {{"--control", "stdin"}, sim::ControlInput::kStdin, ""},
      {{"--control=none", "--control-socket", "/tmp/line.sock"}, sim::ControlInput::kNone, "/tmp/line.sock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.socket);
    sim::Simulator simulator;
    sim::SimOptions options;
    std::string error;
    ASSERT_TRUE(Parse(c.args, simulator, &options, &error)) << error;
    EXPECT_EQ(options.controlInput, c.input);
    EXPECT_EQ(options.controlSocket, c.socket);
  }
}

TEST(SimArguments, ConfigFileAndItsErrors) {
  const auto path = std::filesystem::temp_directory_path() / "torva-sim-config-test.txt";
  // The temporary ofstream is flushed and closed at the end of the full expression, so the file is
  // complete before Parse reads it.
  std::ofstream(path) << "register 2 7 77\nfault 2 nack 11\n";
  sim::Simulator simulator;
  sim::SimOptions options;
  std::string error;
  EXPECT_FALSE(Parse({"--config", path.string()}, simulator, &options, &error));
  EXPECT_EQ(error.find(path.string() + ": line 2: position '11'"), 0u) << error;
  // The register from the line before the bad one is kept even though Parse failed.
  EXPECT_EQ(simulator.Register(2, 7), 77);

  // An ofstream truncates by default, so the file now holds only this line. The same simulator is
  // reused.
  std::ofstream(path) << "machine 2 status 5\n";
  EXPECT_TRUE(Parse({"--config", path.string(), "--status", "2=6"}, simulator, &options, &error)) << error;
  // --config comes before --status, so 6 overwrites the 5 from the file.
  EXPECT_EQ(simulator.Status(2), 6) << "settings apply in the order given";
  std::filesystem::remove(path);
  EXPECT_FALSE(Parse({"--config", path.string()}, simulator, &options, &error));
  // A missing file gives exactly "cannot read PATH", with no line number.
  EXPECT_EQ(error, "cannot read " + path.string());
}

// Each error starts with the argument as it was given. A flag close to a known one, like "--prot",
// gets a suggestion. A bare word such as "COM2" is refused rather than taken as the port.
TEST(SimArguments, BadArgumentsAreNamed) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--status", "3"}, "--status 3: is written --status M=V"},
      {{"--register", "3:120"}, "--register 3:120: is written --register M:ADDR=V"},
      {{"--fault", "silent"}, "--fault silent: is written --fault M:KIND"},
      {{"--fault", "4:zap"}, "--fault 4:zap: unknown fault 'zap'"},
      {{"--fault", "4:cut=99"}, "--fault 4:cut=99: byte count '99'"},
      {{"--script", "5:never"}, "--script 5:never: unknown scripted reply 'never'"},
      {{"--machines", "100"}, "--machines 100: machine '100'"},
      {{"--bogus"}, "unknown argument --bogus"},
      {{"--prot", "/dev/null"}, "unknown argument --prot (did you mean \"--port\"?)"},
      {{"COM2"}, "unknown argument COM2"},
      {{"--port"}, "--port wants a value"},
      {{"--baud", "0"}, "--baud 0: a baud rate is a positive decimal number"},
      {{"--baud", "fast"}, "--baud fast: a baud rate"},
      {{"--control", "sometimes"}, "--control sometimes: it is auto, stdin or none"},
      {{"--control-socket"}, "--control-socket wants a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    sim::Simulator simulator;
    sim::SimOptions options;
    std::string error;
    EXPECT_FALSE(Parse(c.args, simulator, &options, &error));
    // find(...) == 0 requires the message at the very start, not merely somewhere in the error.
    EXPECT_EQ(error.find(c.message), 0u) << error;
  }
}

TEST(SimArguments, HelpDocumentsEveryOptionAndFault) {
  // The off-terminal width is also what RunSimulatorMain prints when standard output is not a
  // terminal, as the exit-status test checks.
  const std::string usage = sim::SimHelp(helpers::kHelpWidthOffTerminal);
  for (const char* word :
       {"--port", "--baud", "--config", "--machines", "--status", "--register", "--readonly", "--fault",
        "--script", "--pace", "--trace", "--help", "--control", "--control-socket", "sim-ctl", "silence M", "silent-after", "bad-checksum", "wrong-codes", "nack",
        "cut", "noise", "delay", "none", "fault 9 noise 02 02 FF", "--fault 4:silent"}) {
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  }
  sim::Simulator simulator;
  sim::SimOptions options;
  std::string error;
  // Parse must accept the short form "-h" and return true for it.
  ASSERT_TRUE(Parse({"-h"}, simulator, &options, &error));
  EXPECT_TRUE(options.help);
  // Every example in the help is a valid setting: the indented lines under
  // the configuration file's paragraph, up to the next blank line.
  const std::size_t start = usage.find("Configuration file:");
  // The search for the blank line starts at the heading, so an earlier blank line is not matched.
  // If none follows, end is npos and substr simply takes the rest of the text.
  const std::size_t end = usage.find("\n\n", start);
  ASSERT_NE(start, std::string::npos);
  std::istringstream example(usage.substr(start, end - start));
  int examples = 0;
  for (std::string line; std::getline(example, line);) {
    // The heading line is not indented, so it is skipped. Only lines starting with two spaces
    // count as examples.
    if (line.rfind("  ", 0) != 0) continue;
    ++examples;
    // All examples go into one simulator in order, so each must be valid after the ones above it.
    EXPECT_TRUE(sim::ApplyConfigLine(simulator, line, &error)) << line << ": " << error;
  }
  // Requiring at least ten examples keeps the loop from passing over an empty or misplaced
  // section.
  EXPECT_GE(examples, 10);
}

TEST(HelpText, ParagraphsFillTheWidthAndRowsKeepTheirColumns) {
  const std::string text =
      "one two three four five six seven eight nine ten eleven\ntwelve\n"
      "\n"
      "A heading:\n"
      "  short\tfirst second third fourth fifth\n"
      "  a-term-too-wide\tsits above\n"
      "  kept   as   it is, however long it runs on\n";
  // Width 30 and column 10. "one … six" is 27 characters, and adding " seven" would make 33, so
  // the line breaks there. The tab row's description starts at column 10: "short second third"
  // reaches 28, so "fourth" moves to a new line at column 10. "a-term-too-wide" ends past column
  // 10, so its description starts on the next line. A row without a tab is left at its full 43
  // characters.
  EXPECT_EQ(helpers::WrappedText(text, 30, 10),
            "one two three four five six\n"
            "seven eight nine ten eleven\n"
            "twelve\n"
            "\n"
            "A heading:\n"
            "  short   first second third\n"
            "          fourth fifth\n"
            "  a-term-too-wide\n"
            "          sits above\n"
            "  kept   as   it is, however long it runs on\n");
  // A word longer than the width stands alone rather than being cut.
  EXPECT_EQ(helpers::WrappedText("a /dev/serial/by-id/usb-FTDI b", 10, 3), "a\n/dev/serial/by-id/usb-FTDI\nb\n");
}

TEST(HelpText, EveryLineFitsTheWidth) {
  // The widths run from the narrowest supported to 132. Only lines starting "  register 3 120" may
  // exceed the width.
  for (const std::size_t width : {helpers::kNarrowestHelpWidth, std::size_t{60}, helpers::kHelpWidthOffTerminal, std::size_t{132}}) {
    std::istringstream help(sim::SimHelp(width));
    std::size_t widest = 0;
    for (std::string line; std::getline(help, line);) {
      // The configuration file's example lines are kept as they are written.
      const bool example = line.rfind("  register 3 120", 0) == 0;
      if (!example) {
        EXPECT_LE(line.size(), width) << width << ": " << line;
      }
      widest = std::max(widest, line.size());
    }
    // At width 60, for example, some line must be longer than 50, so the text really fills the
    // width rather than wrapping early.
    EXPECT_GT(widest, width - 10) << "the width is used, not only kept";
  }
}

TEST(SimulatorMain, ExitStatusForHelpAndBadArguments) {
  std::string help = "--help";
  std::string bogus = "--bogus";
  std::string program = "torva-sim";
  // argv needs non-const char*, so the arrays point into local strings.
  char* helpArgs[] = {program.data(), help.data()};
  char* bogusArgs[] = {program.data(), bogus.data()};
  testing::internal::CaptureStdout();
  // Help exits with 0 and writes to standard output. Bad arguments exit with 2 and write to
  // standard error, prefixed "torva-sim: ".
  EXPECT_EQ(RunSimulatorMain(2, helpArgs), 0);
  const std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_EQ(shown, sim::SimHelp(helpers::kHelpWidthOffTerminal)) << "standard output is no terminal";
  EXPECT_NE(shown.find("2F ... (UTC;"), std::string::npos) << "the trace line's form as printed: " << shown;
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunSimulatorMain(2, bogusArgs), 2);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("torva-sim: unknown argument --bogus"), std::string::npos);
}

// Configuration shows on the wire as it does in the simulator's tables.
TEST_F(SimulatorLineTest, ConfiguredScriptAndReadOnlyRegisters) {
  std::string error;
  // The script's steps apply one reply each, in order: the first request gets no answer, the
  // second is cut to 6 bytes and the third is whole. Read-only register 11 lies in the middle of
  // the listed registers 10 to 12.
  ASSERT_TRUE(ApplyConfigText(simulator_, "readonly 4 11\nscript 4 silent cut:6 ok", &error)) << error;
  ExpectNoReplyTo(sim::RegisterListRequest(4, 10, 3));
  // The acks are {1, 0, 1} because position 1 is the read-only register 11.
  const Bytes healthy = sim::ReplyFrame(4, "LS", 0, 0, {1, 0, 1});
  // Reading only 6 bytes keeps Exchange from waiting out the full wait for a 36-byte reply.
  EXPECT_EQ(helpers::HexBytes(Exchange(sim::RegisterListRequest(4, 10, 3), 6)), helpers::HexBytes(Bytes(healthy.begin(), healthy.begin() + 6)));
  EXPECT_EQ(helpers::HexBytes(Exchange(sim::RegisterListRequest(4, 10, 3))), helpers::HexBytes(healthy));
}

}  // namespace
