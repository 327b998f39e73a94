// Command-line words to options and positional arguments, in the manner of
// common tools (CLI11 does the reading): --name VALUE, --name=VALUE, flags,
// -h, -v and -V for --help, --verbose and --version, and "--" to end options.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tool {

// What an option's value must be: "" when `value` is good, else the error
// that says so, naming the option `name`. CLI11 runs it as the option's
// validator while it reads the command line.
using ValueCheck = std::function<std::string(const std::string& name, const std::string& value)>;

struct OptionInfo {
  const char* name;       // "--port"
  const char* valueName;  // "NAME"; nullptr for a flag
  const char* help;
  ValueCheck check = {};  // none: any value
  // The value may be left out; it is given only with '=' (--trace=decoded),
  // never taken from the next word.
  bool valueOptional = false;
};

// A number in [min, max], decimal or 0x-hexadecimal:
// "--baud must be a number from 1 to 65535, not "115200"".
// `reason`, when given, follows the range and says where it comes from.
ValueCheck NumberCheck(long long min, long long max, std::string reason = {});
// A decimal number, such as 0.1 or -100: "--scale must be a decimal number, not "x"".
ValueCheck DecimalCheck();
// One of the names `known` takes: "--parity is none, odd, even, mark or space, not "x"".
ValueCheck NameCheck(bool (*known)(const std::string& value), const char* names);

// The number or decimal number of a text a check let through.
std::optional<double> ReadDecimal(const std::string& text);

class Arguments {
 public:
  std::vector<std::string> positionals;
  std::map<std::string, std::string, std::less<>> options;  // a flag maps to ""

  bool Has(std::string_view name) const { return options.find(name) != options.end(); }
  std::optional<std::string> Value(std::string_view name) const;
  // The value of an option whose NumberCheck let it through.
  std::optional<long long> Integer(std::string_view name) const;
  std::optional<double> Decimal(std::string_view name) const;
};

// UsageError for an unknown option, a missing value or one its check refuses.
Arguments ParseArguments(const std::vector<std::string>& words, const std::vector<OptionInfo>& known);

struct HelpGroup {
  std::string title;
  std::vector<OptionInfo> options;
};

// What --help shows: the usage line, the description, options in titled
// groups, for the overview the commands, and a footer.
struct HelpPage {
  std::string usage;
  std::string description;
  std::vector<HelpGroup> groups;
  std::vector<std::pair<std::string, std::string>> commands;  // name, summary
  std::string footer;
};

// The page as CLI11 lays it out with the simulator's help formatter, so that
// both programs' help looks alike, wrapped to `width` columns.
std::string HelpText(const HelpPage& page, std::size_t width);

// Decimal, or hexadecimal with 0x; UsageError naming `what` when it is not
// a number in [min, max].
long long ParseInteger(const std::string& text, long long min, long long max, const std::string& what);

}  // namespace tool
