/*
 * Runs the tool: it finds where the command word stands, answers --version and the tool's own
 * help, and hands anything else to the named command. CommandPosition steps over the shared
 * options and their values. GivenBefore and DriverPathBefore look only at the words before the
 * command. RunTool joins those leading words with the words after the command to form the
 * command's arguments. An unknown command word gets a suggestion drawn from the names of the known
 * commands.
 */
#include "cli/tool_main.h"

#include <algorithm>
#include <ostream>

#include "cli/command.h"
#include "common/tool_error.h"
#include "helpers/closest_word.h"
#include "output/interrupt.h"
#include "output/terminal.h"

namespace tool {
namespace {

// Where the command word is: options of the tool may come before it
// ("torva --baud 600 read 010001"), with their values.
std::size_t CommandPosition(const std::vector<std::string>& words) {
  const std::vector<OptionInfo> shared = SharedOptions();
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // A lone "-" and an empty word both count as the command word rather than as options.
    if (word.empty() || word[0] != '-' || word == "-") return i;
    // After "--" the next word is the command; when nothing follows, the result equals
    // words.size(), which RunTool treats as no command.
    if (word == "--") return i + 1;
    const auto option = std::find_if(shared.begin(), shared.end(), [&](const OptionInfo& o) { return word == o.name; });
    // Only a known shared option with a required value swallows the next word; "--name=value", an
    // unknown option or an optional value stays one word. So if --baud takes a value,
    // {"--baud","600","read"} gives 2.
    const bool takesNextWord = option != shared.end() && option->valueName != nullptr && !option->valueOptional;
    if (takesNextWord) ++i;
  }
  return words.size();
}

// Whether one of `names` stands among the words before the command.
bool GivenBefore(const std::vector<std::string>& words, std::size_t command, std::initializer_list<const char*> names) {
  // Only the words up to the command are searched, so the same option after the command word
  // belongs to the command.
  return std::any_of(words.begin(), words.begin() + static_cast<long>(command), [&](const std::string& word) {
    return std::any_of(names.begin(), names.end(), [&](const char* name) { return word == name; });
  });
}

// The option's value among the words before the command, if given there.
std::string DriverPathBefore(const std::vector<std::string>& words, std::size_t command) {
  // The separate "--driver PATH" form is searched first over all leading words, so it wins over a
  // "--driver=PATH" word wherever the two stand. The bound i + 1 < command keeps the value itself
  // before the command.
  for (std::size_t i = 0; i + 1 < command; ++i) {
    if (words[i] == "--driver") return words[i + 1];
  }
  for (std::size_t i = 0; i < command; ++i) {
    // 9 is the length of "--driver=", so "--driver=lib.so" gives "lib.so".
    if (words[i].rfind("--driver=", 0) == 0) return words[i].substr(9);
  }
  return "";
}

void PrintVersion(const std::string& driverPath, std::ostream& out) {
  out << "torva " << TORVA_VERSION << '\n'
      << "driver library: " << (driverPath.empty() ? hostside::DriverLibrary::DefaultPath() : driverPath) << '\n';
}

}  // namespace

int RunTool(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
  PrepareOutput();
  CatchInterrupt();
  const std::size_t at = CommandPosition(words);
  // --version before the command wins over everything else, even when a command follows.
  if (GivenBefore(words, at, {"--version", "-V"})) {
    PrintVersion(DriverPathBefore(words, at), out);
    return kExitOk;
  }
  // --help before the command shows the tool's help only when no command follows; with a command,
  // the --help goes to that command as one of its arguments.
  if (at >= words.size() && GivenBefore(words, at, {"--help", "-h"})) {
    PrintToolHelp(out);
    return kExitOk;
  }
  if (at >= words.size()) {
    PrintToolHelp(err);
    err << "\nNew here? torva demo shows the whole job on a simulated line.\n";
    return kExitUsage;
  }
  const std::string& first = words[at];
  // The command's arguments are the leading options followed by the words after the command, e.g.
  // {"--baud","600","read","010001"} gives {"--baud","600","010001"}.
  std::vector<std::string> rest(words.begin(), words.begin() + static_cast<long>(at));
  rest.insert(rest.end(), words.begin() + static_cast<long>(at) + 1, words.end());
  if (first == "help" || first == "--help" || first == "-h") {
    // Only the last word is looked up, so "torva help read" shows the help of read; a last word
    // that names no command falls back to the tool's help.
    const Command* command = !rest.empty() ? FindCommand(rest.back()) : nullptr;
    if (command != nullptr) {
      PrintCommandHelp(*command, false, out);
    } else {
      PrintToolHelp(out);
    }
    return kExitOk;
  }
  const Command* command = FindCommand(first);
  if (command == nullptr) {
    std::vector<std::string> names;
    for (const Command& known : Commands()) names.push_back(known.name);
    err << "torva: unknown command \"" << first << "\"" << helpers::DidYouMean(first, names)
        << "; torva --help lists the commands\n";
    return kExitUsage;
  }
  return RunCommand(*command, rest, out, err, nullptr);
}

}  // namespace tool
