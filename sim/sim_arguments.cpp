// torva-sim's command line: options of the program itself, and setting flags
// that are spelt-out configuration lines.
#include <fstream>
#include <map>
#include <sstream>

#include <CLI/CLI.hpp>

#include "helpers/closest_word.h"
#include "helpers/help_text.h"
#include "helpers/line_text.h"
#include "helpers/number_text.h"
#include "sim/sim_config.h"

namespace sim {
namespace {

// Lets flag values use commas where a configuration line takes spaces: "500,501" becomes "500
// 501".
std::string CommasToSpaces(std::string text) {
  for (char& c : text) c = c == ',' ? ' ' : c;
  return text;
}

// "M<separator>REST" into its two halves.
bool SplitAt(const std::string& value, char separator, std::string* left, std::string* right) {
  // Splits at the first separator and fails when there is none or when it stands first or last, so
  // both halves are non-empty; "3=0x10" gives "3" and "0x10", and the right half may still hold
  // more separators, which RegisterLine relies on.
  const std::size_t at = value.find(separator);
  if (at == std::string::npos || at == 0 || at + 1 == value.size()) return false;
  *left = value.substr(0, at);
  *right = value.substr(at + 1);
  return true;
}

// Each returns the configuration line a flag's value stands for, or "" when
// the value is not in the flag's form.
std::string MachinesLine(const std::string& value) { return "machines " + value; }
// Machines and pace take their value unchanged, so these two never return "" and the configuration
// parser alone judges the value.
std::string PaceLine(const std::string& value) { return "pace " + value; }

std::string StatusLine(const std::string& value) {
  std::string machine, status;
  // "--status 3=0x10" becomes "machine 3 status 0x10".
  return SplitAt(value, '=', &machine, &status) ? "machine " + machine + " status " + status : "";
}

std::string RegisterLine(const std::string& value) {
  std::string machine, rest, address, values;
  // Splits twice: "3:120=500,501" gives machine "3", then "120" and "500,501", so the line is
  // "register 3 120 500 501".
  if (!SplitAt(value, ':', &machine, &rest) || !SplitAt(rest, '=', &address, &values)) return "";
  return "register " + machine + " " + address + " " + CommasToSpaces(values);
}

std::string ReadOnlyLine(const std::string& value) {
  std::string machine, addresses;
  // The address list keeps its commas, since readonly takes the whole list as one token.
  return SplitAt(value, ':', &machine, &addresses) ? "readonly " + machine + " " + addresses : "";
}

std::string FaultLine(const std::string& value) {
  std::string machine, fault, kind, argument;
  if (!SplitAt(value, ':', &machine, &fault)) return "";
  // A kind without '=' passes through unchanged: "4:silent" gives "fault 4 silent", while
  // "9:noise=02,02,FF" gives "fault 9 noise 02 02 FF".
  if (!SplitAt(fault, '=', &kind, &argument)) return "fault " + machine + " " + fault;
  return "fault " + machine + " " + kind + " " + CommasToSpaces(argument);
}

std::string ScriptLine(const std::string& value) {
  std::string machine, entries;
  // "5:silent,ok,cut:10" gives "script 5 silent ok cut:10"; the colon in cut:10 comes after the
  // first colon and so stays in the entries.
  return SplitAt(value, ':', &machine, &entries) ? "script " + machine + " " + CommasToSpaces(entries) : "";
}

// One flag that stands for a configuration line: `form` is how its value is written, shown in the
// help and in errors, and `toLine` turns the value into the line.
struct SettingFlag {
  const char* flag;
  const char* form;
  std::string (*toLine)(const std::string& value);
  const char* help;
};

// Each flag's value goes through the same parser as a configuration file, so a flag and its line
// accept and reject the same values.
constexpr SettingFlag kSettingFlags[] = {
    {"--machines", "LIST", MachinesLine, "only these machines answer, e.g. --machines 0-9,20 (default: all 100)"},
    {"--status", "M=V", StatusLine, "status word of machine M, e.g. --status 3=0x10"},
    {"--register", "M:ADDR=V[,V...]", RegisterLine, "registers from ADDR on, e.g. --register 3:120=500,501"},
    {"--readonly", "M:LIST", ReadOnlyLine, "registers acknowledged 0 and never written, e.g. --readonly 3:121,130-139"},
    {"--fault", "M:KIND[=ARG[,ARG...]]", FaultLine,
     "a fault of machine M (M may be a list), e.g. --fault 4:silent --fault 9:noise=02,02,FF"},
    {"--script", "M:ENTRY[,ENTRY...]", ScriptLine,
     "how the next replies of M go, one entry a reply, before any fault, e.g. --script 5:silent,ok,cut:10"},
    {"--pace", "BAUD", PaceLine,
     "send every byte at ten bit times of BAUD and take a request as arrived 36 byte times after its first byte, "
     "e.g. --pace 19200"},
};

const char kUsage[] =
    "torva-sim [--port NAME [--baud BAUD]] [SETTINGS...] [--control auto|stdin|none] [--control-socket PATH] "
    "[--trace] [--tap]";

// Shown at the top of the help, with kUsage as its usage line.
const char kDescription[] =
    "torva-sim: a simulated line of machines 0 to 99, each with registers 0 to 9999 and a status word, answering "
    "block reads (\"PD\") and two-phase register writes (\"LS\" then \"PS\") in 36-byte frames.";

// Headings under which the help lists the options.
const char kLineGroup[] = "where the line is";
const char kSettingsGroup[] = "settings, applied in order (a later one adds to or overrides an earlier one)";
const char kControlGroup[] = "commands while it serves (on POSIX)";
const char kOtherGroup[] = "other options";

// Rows are TERM, a tab, TEXT (see helpers::WrappedText).
const char kFooter[] =
    "faults (KIND and ARG):\n"
    "  silent\tnever answers: --fault 4:silent\n"
    "  silent-after N\tanswers N more times, then never: --fault 5:silent-after=10\n"
    "  bad-checksum N\tthe next N replies carry a checksum one too high: --fault 6:bad-checksum=3\n"
    "  wrong-codes N\tthe next N replies carry \"XX\" \"YY\" instead of the codes: --fault 6:wrong-codes=2\n"
    "  nack I\tacknowledgement word I (0 to 9) is 0 in both write phases and that value is not stored: "
    "--fault 7:nack=3\n"
    "  cut K\tevery reply stops after K bytes (0 to 35): --fault 8:cut=20\n"
    "  noise HH...\tthese bytes (hexadecimal) go before every reply: --fault 9:noise=02,02,FF\n"
    "  delay MS\tevery reply waits MS milliseconds while other machines answer: --fault 9:delay=30\n"
    "  echo-word W\treplies carry W where they echo the machine and block number: --fault 9:echo-word=0\n"
    "  none\tclears the machine's faults: --fault 9:none\n"
    "\n"
    "Scripted replies (ENTRY): ok, silent, bad-checksum, wrong-codes, cut:K.\n"
    "\n"
    "Values sent with \"PS\" are stored when the request arrives, even when the reply is then lost to a fault.\n"
    "\n"
    "Configuration file: one setting a line, '#' starts a comment; numbers are decimal or 0x-hexadecimal; M may be "
    "a list such as 0-9,20:\n"
    "  machines 0-9,20\n"
    "  machine 3 status 0x10\n"
    "  register 3 120 500 501 502     # registers 120, 121, 122\n"
    "  readonly 3 121\n"
    "  fault 4 silent\n"
    "  fault 5 silent-after 10\n"
    "  fault 6 bad-checksum 3\n"
    "  fault 6 wrong-codes 2\n"
    "  fault 7 nack 3\n"
    "  fault 8 cut 20\n"
    "  fault 9 noise 02 02 FF\n"
    "  fault 9 delay 30\n"
    "  script 5 silent ok cut:10\n"
    "  pace 19200\n"
    "\n"
    "Commands while it serves, one a line, each answered with one line (\"ok ...\" or \"error: ...\"); M may "
    "be a list:\n"
    "  set M ADDR V...\tregisters ADDR, ADDR+1, ... hold the values, all changed at once\n"
    "  status M V\tstatus word\n"
    "  silence M, revive M\tM stops answering, and answers again\n"
    "  fault M KIND [ARG...]\tadds a fault (above); clear M clears its faults and scripted replies\n"
    "  script M ENTRY...\tas in the configuration file, as are readonly M LIST and pace BAUD\n"
    "  show [M [ADDR [COUNT]]]\tthe line, machine M, or COUNT of its registers from ADDR\n"
    "  json on|off\treplies as JSON objects, one a line, or as text\n"
    "  help\tthe commands\n"
    "\n"
    "Stops on SIGINT or SIGTERM (exit status 0); 1 when the line or the control socket cannot be opened or the "
    "line goes away; 2 for bad arguments.\n";

bool ApplyConfigFile(Simulator& simulator, const std::string& path, std::string* error) {
  std::ifstream file(path);
  if (!file) {
    *error = "cannot read " + path;
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (ApplyConfigText(simulator, text.str(), error)) return true;
  *error = path + ": " + *error;
  return false;
}

bool ApplySettingFlag(Simulator& simulator, const SettingFlag& flag, const std::string& value,
                      std::string* error) {
  const std::string line = flag.toLine(value);
  // An empty line means the value is not in the flag's form; otherwise the configuration parser's
  // own error stays. Either way the flag and its value lead the message, e.g. "--status 3: is
  // written --status M=V".
  if (!line.empty() && ApplyConfigLine(simulator, line, error)) return true;
  if (line.empty()) *error = "is written " + std::string(flag.flag) + " " + flag.form;
  *error = std::string(flag.flag) + " " + value + ": " + *error;
  return false;
}

const SettingFlag* FindSettingFlag(const std::string& name) {
  // Names are compared exactly, so only the long names in kSettingFlags match.
  for (const SettingFlag& flag : kSettingFlags) {
    if (name == flag.flag) return &flag;
  }
  return nullptr;
}

bool ParseBaud(const std::string& value, std::uint32_t* baud, std::string* error) {
  // Rates from 1 to 9,999,999 pass; zero, negative rates and anything ReadNumber cannot read all
  // get the same message.
  constexpr long long kFastest = 9'999'999;
  const std::optional<long long> number = helpers::ReadNumber(value);
  if (number && *number > 0 && *number <= kFastest) {
    *baud = static_cast<std::uint32_t>(*number);
    return true;
  }
  *error = "--baud " + value + ": a baud rate is a positive decimal number";
  return false;
}

bool ParseControlInput(const std::string& value, ControlInput* input, std::string* error) {
  // Only these three exact words are accepted.
  static const std::map<std::string, ControlInput> kInputs = {
      {"auto", ControlInput::kAuto}, {"stdin", ControlInput::kStdin}, {"none", ControlInput::kNone}};
  const auto named = kInputs.find(value);
  if (named != kInputs.end()) {
    *input = named->second;
    return true;
  }
  *error = "--control " + value + ": it is auto, stdin or none";
  return false;
}

// An option that takes a value; false with `*error` when the value is wrong.
bool ApplyOption(const std::string& name, const std::string& value, Simulator& simulator,
                 SimOptions* options, std::string* error) {
  // Setting flags change the simulator at once; the other options only fill `options`, except
  // --config, which applies a whole file.
  if (const SettingFlag* setting = FindSettingFlag(name)) {
    return ApplySettingFlag(simulator, *setting, value, error);
  }
  if (name == "--config") return ApplyConfigFile(simulator, value, error);
  if (name == "--baud") return ParseBaud(value, &options->baudRate, error);
  if (name == "--control") return ParseControlInput(value, &options->controlInput, error);
  if (name == "--control-socket") {
    options->controlSocket = value;
    return true;
  }
  // Every value option other than --port is handled above, so reaching this line means --port; a
  // later --port replaces an earlier one.
  options->port = value;
  return true;
}

// What CLI11 reports, in the simulator's words.
std::string Explain(const CLI::ParseError& error, const CLI::App& app) {
  // An unexpected argument: the first one left over is named, with a suggestion among the long
  // option names; any "=value" is cut off before comparing, so "--faultt=4:silent" is matched as
  // "--faultt".
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr && !app.remaining().empty()) {
    const std::string typed = app.remaining().front();
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
      if (!option->get_lnames().empty()) names.push_back("--" + option->get_lnames().front());
    }
    return "unknown argument " + typed + helpers::DidYouMean(typed.substr(0, typed.find('=')), names);
  }
  const std::string text = error.what();
  const std::size_t colon = text.find(':');
  // Any other error whose text starts with an option name and a colon is reduced to that name plus
  // "wants a value"; any other text is passed on as CLI11 worded it.
  if (text.rfind("--", 0) == 0 && colon != std::string::npos) return text.substr(0, colon) + " wants a value";
  return text;
}

// An option that takes a value, which goes to `values`.
void AddValueOption(CLI::App& app, std::vector<std::string>& values, const char* name, const char* typeName,
                    const char* help, const char* group) {
  // expected(1) makes each use take exactly one value, and take_all keeps the values of repeated
  // uses, so --fault may be given many times; ParseSimArguments reads them from each option's
  // results in parse order.
  app.add_option(name, values, help)->type_name(typeName)->expected(1)->take_all()->group(group);
}

// The simulator's options with their help; the values of those that take
// one go to `values`, to be applied in the order they were given.
void AddOptions(CLI::App& app, SimOptions* options, std::vector<std::string>& values) {
  // Removes CLI11's own help flag; -h and --help are added below as a plain flag into
  // options->help, so the caller decides what help does.
  app.set_help_flag();
  // Unknown arguments raise an error instead of being left over, and Explain turns that error into
  // a suggestion.
  app.allow_extras(false);
  app.description(kDescription);
  app.footer(kFooter);
  AddValueOption(app, values, "--port", "NAME",
                 "serve on a serial device, e.g. --port /dev/ttyUSB0 or --port COM2; without it, on a new "
                 "pseudo-terminal: the first line printed is \"torva-sim: serving on /dev/pts/N\", and the driver "
                 "opens that path as its port",
                 kLineGroup);
  AddValueOption(app, values, "--baud", "BAUD",
                 "line speed of --port, any rate the device takes; 8 data bits, no parity, one stop bit (default "
                 "19200), e.g. --baud 9600",
                 kLineGroup);
  AddValueOption(app, values, "--config", "FILE", "configuration lines from FILE (below)", kSettingsGroup);
  // The setting flags appear in the help in table order, each with its form as the name of its
  // value.
  for (const SettingFlag& flag : kSettingFlags) AddValueOption(app, values, flag.flag, flag.form, flag.help, kSettingsGroup);
  AddValueOption(app, values, "--control", "auto|stdin|none",
                 "take commands (below) on standard input: auto when it is a terminal and torva-sim runs in its "
                 "foreground (default; a background job or a closed standard input is left alone), stdin always, "
                 "none never",
                 kControlGroup);
  AddValueOption(app, values, "--control-socket", "PATH",
                 "take commands on a Unix-domain socket made at PATH (removed when torva-sim ends), e.g. "
                 "--control-socket /tmp/torva-sim.sock; torva sim-ctl --socket PATH COMMAND sends one",
                 kControlGroup);
  app.add_flag("--trace", options->trace,
               std::string("print every frame to standard error as it passes, a line each: ") +
                   helpers::kTraceLineForm + " (UTC; RX what the simulator received, TX what it sent)")
      ->group(kOtherGroup);
  app.add_flag("--tap", options->tap,
               "copy the line, what the simulator receives and sends, onto a new pseudo-terminal for a listener "
               "such as torva monitor: the line \"torva-sim: tap on /dev/pts/N\" says which (POSIX)")
      ->group(kOtherGroup);
  app.add_flag("-h,--help", options->help, "this text")->group(kOtherGroup);
}

}  // namespace

bool ParseSimArguments(int argc, char** argv, Simulator& simulator, SimOptions* options,
                       std::string* error) {
  // The same conventions as the host tool's: --name VALUE or --name=VALUE.
  CLI::App app;
  // Values are read from each option's results below, not from this vector.
  std::vector<std::string> ignored;
  AddOptions(app, options, ignored);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& failure) {
    *error = Explain(failure, app);
    return false;
  }
  // Settings apply in the order given, whatever their option.
  std::map<const CLI::Option*, std::size_t> used;
  // parse_order lists an option once for each time it was used, and `used` counts how many of its
  // values have been applied, so its nth use takes its nth value; "--fault 4:silent --status
  // 3=0x10 --fault 9:delay=30" applies fault 0, status 0, then fault 1.
  for (const CLI::Option* option : app.parse_order()) {
    if (option->get_items_expected_max() == 0) continue;  // a flag, already set
    const std::string& value = option->results().at(used[option]++);
    // Stops at the first bad value; settings applied before it stay in the simulator.
    if (!ApplyOption(option->get_name(), value, simulator, options, error)) return false;
  }
  return true;
}

std::string SimHelp(std::size_t width) {
  // A separate app with throwaway options, built only to render the help, so help can be printed
  // without parsing any arguments.
  CLI::App app;
  SimOptions options;
  std::vector<std::string> values;
  AddOptions(app, &options, values);
  return helpers::HelpOf(app, kUsage, width);
}

}  // namespace sim
