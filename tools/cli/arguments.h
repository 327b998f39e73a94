// Command-line words to options and positional arguments, in the manner of
// common tools (CLI11 does the reading): --name VALUE, --name=VALUE, flags,
// -h, -v and -V for --help, --verbose and --version, and "--" to end options.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tool {

struct OptionInfo {
  const char* name;       // "--port"
  const char* valueName;  // "NAME"; nullptr for a flag
  const char* help;
  // The value may be left out; it is given only with '=' (--trace=decoded),
  // never taken from the next word.
  bool valueOptional = false;
};

class Arguments {
 public:
  std::vector<std::string> positionals;
  std::map<std::string, std::string, std::less<>> options;  // a flag maps to ""

  bool Has(std::string_view name) const { return options.find(name) != options.end(); }
  std::optional<std::string> Value(std::string_view name) const;
  // The option's value as an integer in [min, max]; UsageError otherwise.
  std::optional<long long> Integer(std::string_view name, long long min, long long max) const;
};

// UsageError for an unknown option or a missing value.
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
