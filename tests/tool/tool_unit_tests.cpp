// The tool's parts in process: output records, code page 437, arguments,
// line options and time stamps.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/arguments.h"
#include "common/shell_words.h"
#include "common/tool_error.h"
#include "helpers/clause_text.h"
#include "helpers/closest_word.h"
#include "helpers/line_text.h"
#include "output/live.h"
#include "output/records.h"
#include "output/terminal.h"
#include "tool/script_output.h"

namespace {

using namespace tool;

// Runs the records through the writer that the format and layout choose, and returns everything it
// printed. Finish comes after the last Write because a table's column widths depend on every row
// (see the aligned-numbers test), so a table can only be laid out once all its rows are in.
std::string Written(Format format, const std::vector<Record>& records, TableLayout layout = TableLayout::kColumns) {
  std::ostringstream out;
  auto writer = MakeRecordWriter(format, layout, out);
  for (const Record& record : records) writer->Write(record);
  writer->Finish();
  return out.str();
}

// One record that tests each writer's escaping and audiences: the text holds a quote, a comma, a
// newline and a trailing backslash, one number is missing, the time field is only for scripts and
// the note is only for people. JSON and CSV show the time and drop the note; the vertical table
// does the reverse and also drops the missing number.
const Record kAwkward{
    TextField("text", "a \"quoted\", two-line\nvalue\\"),
    NumberField("number", -42),
    NumberField("missing", std::nullopt),
    BooleanField("flag", true),
    ForScriptsOnly(TextField("time", "2026-01-01T00:00:00.000Z")),
    ForPeopleOnly(TextField("note", "for people")),
};

TEST(Records, JsonKeepsEveryCharacterAndTypesValues) {
  const std::optional<JsonRecord> record = ParseJsonObject(Lines(Written(Format::kJson, {kAwkward})).at(0));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->at("text"), JsonText("a \"quoted\", two-line\nvalue\\"));
  EXPECT_EQ(record->at("number"), JsonNumber("-42"));
  EXPECT_EQ(record->at("missing"), JsonNull());
  EXPECT_EQ(record->at("flag").kind, JsonValue::Kind::kBoolean);
  EXPECT_EQ(record->count("time"), 1u);
  EXPECT_EQ(record->count("note"), 0u) << "fields for people stay out of JSON";
}

TEST(Records, CsvQuotesWhatNeedsQuotingAndEndsLinesWithCrLf) {
  const std::string text = Written(Format::kCsv, {kAwkward, kAwkward});
  // The header is everything before the first CRLF: only the fields for scripts, in the record's
  // order, with the people-only note left out.
  EXPECT_EQ(text.substr(0, text.find("\r\n")), "text,number,missing,flag,time");
  const std::vector<CsvRow> rows = ParseCsv(text);
  ASSERT_EQ(rows.size(), 2u);
  // The quoted field brings its quote, comma, bare newline and backslash back unchanged, even
  // though the rows themselves end in CRLF.
  EXPECT_EQ(rows[1].at("text"), "a \"quoted\", two-line\nvalue\\");
  // A missing number is an empty cell, and a boolean is spelled true here, where the vertical
  // table says yes.
  EXPECT_EQ(rows[1].at("missing"), "");
  EXPECT_EQ(rows[1].at("flag"), "true");
}

TEST(Records, ListsAreArraysInJsonAndWordsInTablesAndCsv) {
  const Record record{
      TextField("address", "010120"),
      NumberListField("values", {7, std::nullopt, -2}),
      ListField("hex", {TextField("", "0x0007"), NumberField("", std::nullopt)}),
      NumberListField("read_back", {}),
  };
  const std::optional<JsonRecord> json = ParseJsonObject(Lines(Written(Format::kJson, {record})).at(0));
  ASSERT_TRUE(json);
  // In JSON a list is an array with null for each missing entry.
  EXPECT_EQ(json->at("values"), JsonArray({JsonNumber("7"), JsonNull(), JsonNumber("-2")}));
  EXPECT_EQ(json->at("hex"), JsonArray({JsonText("0x0007"), JsonNull()}));
  EXPECT_EQ(json->at("read_back"), JsonNull()) << "a list without entries has no value";
  const std::vector<CsvRow> rows = ParseCsv(Written(Format::kCsv, {record}));
  ASSERT_EQ(rows.size(), 1u);
  // CSV and tables join the entries with single spaces and write '-' for a missing one, so {7,
  // missing, -2} becomes "7 - -2".
  EXPECT_EQ(rows[0].at("values"), "7 - -2");
  EXPECT_EQ(rows[0].at("read_back"), "");
  // In the table, the empty read_back list drops its whole column, columns are two spaces apart
  // and the last column is not padded. The address column is as wide as its seven-character
  // heading, so "010120" gets one space of padding plus the two-space gap.
  EXPECT_EQ(Written(Format::kTable, {record}),
            "address  values  hex\n"
            "010120   7 - -2  0x0007 -\n");
}

TEST(Records, TablesAlignNumbersRightAndLeaveOutEmptyColumns) {
  const std::vector<Record> records{
      {TextField("address", "010120"), NumberField("value", 7), TextField("note", "")},
      {TextField("address", "01$STAT"), NumberField("value", 65535), TextField("note", "")},
  };
  // Each column is as wide as its longest heading or entry, and numbers are aligned right: "value"
  // and 65535 are both five wide, so 7 gets four spaces before it. The note column, empty in every
  // row, is left out.
  EXPECT_EQ(Written(Format::kTable, records),
            "address  value\n"
            "010120       7\n"
            "01$STAT  65535\n");
}

TEST(Records, VerticalTablesShowNameValueLinesForPeople) {
  // The layout has one "name: value" line per field, with each value starting one space after the
  // longest name and its colon. "number:" is seven wide, so "text:" gets three spaces. True prints
  // as yes, the missing number and the scripts-only time are left out, and the two-line text keeps
  // its newline.
  EXPECT_EQ(Written(Format::kTable, {kAwkward}, TableLayout::kVertical),
            "text:   a \"quoted\", two-line\nvalue\\\n"
            "number: -42\n"
            "flag:   yes\n"
            "note:   for people\n");
}

TEST(CodePage437, BoxCharactersFollowTheTerminal) {
  // CRLF becomes a bare LF in every style, including the one that keeps the box bytes. The box
  // bytes themselves become Unicode box drawing, plain +, - and |, or stay as they are.
  const std::string box = "\r\n\xDA\xC4\xBF\r\n\xB3X\xB3\r\n\xC0\xC4\xD9\r\n";
  EXPECT_EQ(TranslateCodePage437(box, BoxStyle::kUtf8),
            "\n\u250C\u2500\u2510\n\u2502X\u2502\n\u2514\u2500\u2518\n");
  EXPECT_EQ(TranslateCodePage437(box, BoxStyle::kAscii), "\n+-+\n|X|\n+-+\n");
  EXPECT_EQ(TranslateCodePage437(box, BoxStyle::kCodePage437), "\n\xDA\xC4\xBF\n\xB3X\xB3\n\xC0\xC4\xD9\n");
  EXPECT_EQ(TranslateCodePage437("\xE9", BoxStyle::kUtf8), "?") << "other characters are not guessed";
}

TEST(Arguments, OptionsValuesAndPositionals) {
  // The second member names the option's value and is null for a switch; the last member, true for
  // --trace, makes the value optional.
  const std::vector<OptionInfo> options{{"--port", "NAME", ""}, {"--json", nullptr, ""}, {"--verbose", nullptr, ""},
                                      {"--trace", "FILE", "", {}, true}};
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> positionals;
    std::map<std::string, std::string, std::less<>> options;
  };
  // These cases show that -v is taken as --verbose, and that -5 after a positional stays a
  // positional. A repeated option keeps its last value, a switch is stored with an empty value,
  // and -- makes every later word a positional.
  const Case cases[] = {
      {{"010120", "--port", "COM3", "-v"}, {"010120"}, {{"--port", "COM3"}, {"--verbose", ""}}},
      {{"--port=/dev/ttyUSB0", "010120"}, {"010120"}, {{"--port", "/dev/ttyUSB0"}}},
      {{"010123", "-5", "--json"}, {"010123", "-5"}, {{"--json", ""}}},
      {{"--trace", "010120"}, {"010120"}, {{"--trace", ""}}},
      // The value of an optional-value option comes only after '='.
      {{"--trace", "trace.txt", "010120"}, {"trace.txt", "010120"}, {{"--trace", ""}}},
      {{"--trace=decoded", "010120"}, {"010120"}, {{"--trace", "decoded"}}},
      {{"--port", "COM1", "--port=COM2"}, {}, {{"--port", "COM2"}}},
      {{"--trace", "--json"}, {}, {{"--trace", ""}, {"--json", ""}}},
      {{"--", "--json"}, {"--json"}, {}},
  };
  for (const Case& c : cases) {
    const Arguments arguments = ParseArguments(c.words, options);
    EXPECT_EQ(arguments.positionals, c.positionals) << c.words.front();
    EXPECT_EQ(arguments.options, c.options) << c.words.front();
  }
}

TEST(Arguments, MistakesAreUsageErrors) {
  const std::vector<OptionInfo> options{{"--port", "NAME", ""}, {"--json", nullptr, ""}};
  // Each mistake must raise a UsageError whose message contains the phrase, with possibly more
  // around it. A word that is accepted is a test failure.
  const std::pair<std::vector<std::string>, const char*> mistakes[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"010120", "-x"}, "unknown option -x"},
      {{"--port"}, "--port needs a value (NAME)"},
      {{"--json=yes"}, "--json takes no value"},
  };
  for (const auto& [words, says] : mistakes) {
    try {
      ParseArguments(words, options);
      ADD_FAILURE() << words.front() << " was taken";
    } catch (const UsageError& error) {
      EXPECT_NE(std::string(error.what()).find(says), std::string::npos) << words.front() << ": " << error.what();
    }
  }
}

// The checks run as CLI11's validators: their sentence is the usage error.
TEST(Arguments, ValuesTheirChecksRefuseAreUsageErrors) {
  // NumberCheck takes decimal or 0x hex within its inclusive bounds. DecimalCheck refuses a comma
  // decimal and infinity. NameCheck takes whatever the predicate allows, and its second argument
  // appears in the refusal.
  const std::vector<OptionInfo> options{
      {"--count", "N", "", NumberCheck(1, 9)},
      {"--scale", "X", "", DecimalCheck()},
      {"--order", "ORDER", "", NameCheck([](const std::string& name) { return name == "hi-lo" || name == "lo-hi"; },
                                         "hi-lo or lo-hi")},
  };
  // Messages must match exactly. 0x0A is ten, one above the bound of 9. In the third case the
  // first bad value is reported even though a later --count is good.
  const std::pair<std::vector<std::string>, const char*> refused[] = {
      {{"--count", "0"}, "--count must be a number from 1 to 9, not \"0\""},
      {{"--count=0x0A"}, "--count must be a number from 1 to 9, not \"0x0A\""},
      {{"--count", "x", "--count", "3"}, "--count must be a number from 1 to 9, not \"x\""},
      {{"--scale", "1,5"}, "--scale must be a decimal number, not \"1,5\""},
      {{"--scale", "inf"}, "--scale must be a decimal number, not \"inf\""},
      {{"--order", "high"}, "--order is hi-lo or lo-hi, not \"high\""},
  };
  for (const auto& [words, says] : refused) {
    try {
      ParseArguments(words, options);
      ADD_FAILURE() << words[1] << " was taken";
    } catch (const UsageError& error) {
      EXPECT_EQ(std::string(error.what()), says);
    }
  }
  // Accepted values come back converted: 0x9 as 9, and the = form with a negative decimal as
  // -0.25.
  const Arguments taken = ParseArguments({"--count", "0x9", "--scale=-0.25", "--order", "lo-hi"}, options);
  EXPECT_EQ(taken.Integer("--count"), 9);
  EXPECT_EQ(taken.Decimal("--scale"), -0.25);
  EXPECT_EQ(taken.Value("--order"), "lo-hi");
}

TEST(Arguments, IntegersInDecimalOrHexWithinBounds) {
  // Both bounds are inclusive: 65535 and -32768 are accepted at the very edges.
  EXPECT_EQ(ParseInteger("19200", 1, 65535, "--baud"), 19200);
  EXPECT_EQ(ParseInteger("0xFFFF", 0, 65535, "value"), 65535);
  EXPECT_EQ(ParseInteger("-32768", -32768, 65535, "value"), -32768);
  // These are refused: nothing, trailing letters, a bare 0x, one past the bound, a sign after 0x,
  // a fraction, a leading space, an explicit plus, a lone minus, and a number too large even for
  // 64 bits, which must be refused rather than wrapped.
  for (const char* text : {"", "12a", "0x", "65536", "0x-1", "1.5", " 7", "+7", "-", "99999999999999999999"}) {
    EXPECT_THROW(ParseInteger(text, 0, 65535, "value"), UsageError) << '"' << text << '"';
  }
}

TEST(ShellWords, QuotesAndBackslashesAsAPosixShellTakesThem) {
  using Words = std::vector<std::string>;
  // Single quotes keep everything literal, and backslashes escape both inside double quotes and
  // outside any quotes. Quoted pieces that touch join into one word ('it''s' gives its), and ''
  // makes an empty word. Runs of blanks and tabs separate words, and an empty line gives no words
  // rather than nullopt.
  const std::pair<const char*, Words> cases[] = {
      {"write '05$COMM' 0", {"write", "05$COMM", "0"}},
      {"write \"05$COMM\" 0", {"write", "05$COMM", "0"}},
      {"write 05\\$COMM 0", {"write", "05$COMM", "0"}},
      {"  read\t010120   020120 ", {"read", "010120", "020120"}},
      {"say 'it''s' \"a \\\"b\\\"\"", {"say", "its", "a \"b\""}},
      {"empty '' word", {"empty", "", "word"}},
      {"", {}},
  };
  for (const auto& [line, words] : cases) EXPECT_EQ(SplitShellWords(line), std::optional<Words>(words)) << line;
  // An unclosed quote of either kind gives nullopt instead of words.
  EXPECT_EQ(SplitShellWords("write '05$COMM 0"), std::nullopt);
  EXPECT_EQ(SplitShellWords("write \"05$COMM 0"), std::nullopt);
}

TEST(LiveDisplay, LinesAreFittedToTheTerminalKeepingTheFirst) {
  const std::vector<std::string> lines{"heading", "0123456789", "b", "c", "d", "e"};
  // The size is given as rows, then columns, with zero meaning unknown on that side.
  EXPECT_EQ(FitToTerminal(lines, {0, 0}), lines) << "unknown size: as they are";
  EXPECT_EQ(FitToTerminal(lines, {7, 0}), lines) << "six lines and the cursor fit seven rows";
  // With five rows, one is kept for the cursor, leaving four: the first three lines stay and the
  // fourth row tells how many were dropped, 6 − 3 = 3.
  EXPECT_EQ(FitToTerminal(lines, {5, 0}),
            (std::vector<std::string>{"heading", "0123456789", "b", "... 3 more lines: the terminal is too short"}));
  // Six columns cut each line to five characters, one less than the width.
  EXPECT_EQ(FitToTerminal({"heading", "0123456789"}, {0, 6}), (std::vector<std::string>{"headi", "01234"}));
}

TEST(ClockText, IsoUtcWithChosenFraction) {
  using namespace std::chrono;
  const system_clock::time_point when = sys_days{year{2026} / 12 / 11} + hours{8} + minutes{32} + seconds{6} + microseconds{45678};
  // The fraction is cut, not rounded: 45678 µs gives .045 at the default three digits, where
  // rounding would give .046.
  EXPECT_EQ(helpers::IsoUtc(when), "2026-12-11T08:32:06.045Z");
  EXPECT_EQ(helpers::IsoUtc(when, 6), "2026-12-11T08:32:06.045678Z");
  EXPECT_EQ(helpers::IsoUtc(when, 0), "2026-12-11T08:32:06Z");
  const std::string form = helpers::kTraceLineForm;
  const std::vector<std::uint8_t> bytes{0x02, 0x2F};
  // A trace line is the six-digit stamp, the direction, and each byte as two upper-case hex
  // digits, separated by spaces.
  const std::string line = helpers::TraceLine(when, "RX", bytes);
  EXPECT_EQ(line, "2026-12-11T08:32:06.045678Z RX 02 2F");
  // The form's first space sits where the printed line's does, which holds only while its stamp
  // has the same length as a real one.
  EXPECT_EQ(line.find(' '), form.find(' ')) << "the form's time stamp is as long as the one printed";
}

}  // namespace

// A mistyped word finds the word meant; words too far from any find none.
TEST(ClosestWord, FindsTheWordMeantWithinAFewEdits) {
  const std::vector<std::string> known{"read", "write", "poll", "scan", "--interval", "--json"};
  // Matches include swapped letters, a wrong letter, a missing letter and the exact word itself.
  // No word is found for rd, for the empty word or for --port.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"raed", "read"},           {"reed", "read"},         {"wirte", "write"}, {"pol", "poll"},
      {"--intervl", "--interval"}, {"--jsno", "--json"},    {"read", "read"},   {"frobnicate", std::nullopt},
      {"rd", std::nullopt},       {"", std::nullopt},       {"--port", std::nullopt},
  };
  for (const auto& [typed, meant] : cases) EXPECT_EQ(helpers::ClosestWord(typed, known), meant) << typed;
  // DidYouMean starts with a space so it can be appended to a message as is, and it is empty when
  // no word is close.
  EXPECT_EQ(helpers::DidYouMean("raed", known), " (did you mean \"read\"?)");
  EXPECT_EQ(helpers::DidYouMean("zzz", known), "");
}

// A library's sentence ("The connection was lost.") inside a longer message
// loses its full stop, so that no ".;" shows; other texts stay as they are.
TEST(ClauseText, ALibrarysSentenceJoinsWithoutDoublePunctuation) {
  // Only a final full stop and trailing whitespace go. A dot inside, as in v1.2, stays, and an
  // empty problem still gets the separator.
  const std::pair<const char*, const char*> cases[] = {
      {"The connection was lost.", "The connection was lost; trying again"},
      {"Connection refused", "Connection refused; trying again"},
      {"disk full. \n", "disk full; trying again"},
      {"v1.2 refused", "v1.2 refused; trying again"},
      {"", "; trying again"},
  };
  for (const auto& [problem, message] : cases) EXPECT_EQ(helpers::JoinedClauses(problem, "trying again"), message);
  // AsClause does the same trimming on its own, without joining.
  EXPECT_EQ(helpers::AsClause("is away: The connection was lost."), "is away: The connection was lost");
}
