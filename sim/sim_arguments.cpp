// torva-sim's command line: options of the program itself, and setting flags
// that are spelt-out configuration lines.
#include <fstream>
#include <map>
#include <sstream>

#include <CLI/CLI.hpp>

#include "sim/number_text.h"
#include "sim/sim_config.h"

namespace sim {
namespace {

std::string CommasToSpaces(std::string text) {
  for (char& c : text) c = c == ',' ? ' ' : c;
  return text;
}

// "M<separator>REST" into its two halves.
bool SplitAt(const std::string& value, char separator, std::string* left, std::string* right) {
  const std::size_t at = value.find(separator);
  if (at == std::string::npos || at == 0 || at + 1 == value.size()) return false;
  *left = value.substr(0, at);
  *right = value.substr(at + 1);
  return true;
}

// Each returns the configuration line a flag's value stands for, or "" when
// the value is not in the flag's form.
std::string MachinesLine(const std::string& value) { return "machines " + value; }
std::string PaceLine(const std::string& value) { return "pace " + value; }

std::string StatusLine(const std::string& value) {
  std::string machine, status;
  return SplitAt(value, '=', &machine, &status) ? "machine " + machine + " status " + status : "";
}

std::string RegisterLine(const std::string& value) {
  std::string machine, rest, address, values;
  if (!SplitAt(value, ':', &machine, &rest) || !SplitAt(rest, '=', &address, &values)) return "";
  return "register " + machine + " " + address + " " + CommasToSpaces(values);
}

std::string ReadOnlyLine(const std::string& value) {
  std::string machine, addresses;
  return SplitAt(value, ':', &machine, &addresses) ? "readonly " + machine + " " + addresses : "";
}

std::string FaultLine(const std::string& value) {
  std::string machine, fault, kind, argument;
  if (!SplitAt(value, ':', &machine, &fault)) return "";
  if (!SplitAt(fault, '=', &kind, &argument)) return "fault " + machine + " " + fault;
  return "fault " + machine + " " + kind + " " + CommasToSpaces(argument);
}

std::string ScriptLine(const std::string& value) {
  std::string machine, entries;
  return SplitAt(value, ':', &machine, &entries) ? "script " + machine + " " + CommasToSpaces(entries) : "";
}

struct SettingFlag {
  const char* flag;
  const char* form;
  std::string (*toLine)(const std::string& value);
};

constexpr SettingFlag kSettingFlags[] = {
    {"--machines", "LIST", MachinesLine},     {"--status", "M=V", StatusLine},
    {"--register", "M:ADDR=V[,V...]", RegisterLine}, {"--readonly", "M:LIST", ReadOnlyLine},
    {"--fault", "M:KIND[=ARG[,ARG...]]", FaultLine},  {"--script", "M:ENTRY[,ENTRY...]", ScriptLine},
    {"--pace", "BAUD", PaceLine},
};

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
  if (!line.empty() && ApplyConfigLine(simulator, line, error)) return true;
  if (line.empty()) *error = "is written " + std::string(flag.flag) + " " + flag.form;
  *error = std::string(flag.flag) + " " + value + ": " + *error;
  return false;
}

const SettingFlag* FindSettingFlag(const std::string& name) {
  for (const SettingFlag& flag : kSettingFlags) {
    if (name == flag.flag) return &flag;
  }
  return nullptr;
}

bool ParseBaud(const std::string& value, std::uint32_t* baud, std::string* error) {
  constexpr long long kFastest = 9'999'999;
  const std::optional<long long> number = ReadNumber(value);
  if (number && *number > 0 && *number <= kFastest) {
    *baud = static_cast<std::uint32_t>(*number);
    return true;
  }
  *error = "--baud " + value + ": a baud rate is a positive decimal number";
  return false;
}

// An option that takes a value; false with `*error` when the value is wrong.
bool ApplyOption(const std::string& name, const std::string& value, Simulator& simulator,
                 SimOptions* options, std::string* error) {
  if (const SettingFlag* setting = FindSettingFlag(name)) {
    return ApplySettingFlag(simulator, *setting, value, error);
  }
  if (name == "--config") return ApplyConfigFile(simulator, value, error);
  if (name == "--baud") return ParseBaud(value, &options->baudRate, error);
  options->port = value;
  return true;
}

// What CLI11 reports, in the simulator's words.
std::string Explain(const CLI::ParseError& error, const CLI::App& app) {
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr && !app.remaining().empty()) {
    return "unknown argument " + app.remaining().front();
  }
  const std::string text = error.what();
  const std::size_t colon = text.find(':');
  if (text.rfind("--", 0) == 0 && colon != std::string::npos) return text.substr(0, colon) + " wants a value";
  return text;
}

}  // namespace

bool ParseSimArguments(int argc, char** argv, Simulator& simulator, SimOptions* options,
                       std::string* error) {
  // The same conventions as the host tool's: --name VALUE or --name=VALUE.
  CLI::App app;
  app.set_help_flag();
  app.allow_extras(false);
  app.add_flag("-h,--help", options->help);
  app.add_flag("--trace", options->trace);
  std::vector<std::string> ignored;
  for (const char* name : {"--config", "--baud", "--port"}) app.add_option(name, ignored)->expected(1)->take_all();
  for (const SettingFlag& flag : kSettingFlags) app.add_option(flag.flag, ignored)->expected(1)->take_all()->type_name(flag.form);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& failure) {
    *error = Explain(failure, app);
    return false;
  }
  // Settings apply in the order given, whatever their option.
  std::map<const CLI::Option*, std::size_t> used;
  for (const CLI::Option* option : app.parse_order()) {
    if (option->get_items_expected_max() == 0) continue;  // a flag, already set
    const std::string& value = option->results().at(used[option]++);
    if (!ApplyOption(option->get_name(), value, simulator, options, error)) return false;
  }
  return true;
}

}  // namespace sim
