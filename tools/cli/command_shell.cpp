// shell: one driver session for many commands, typed or piped.
#include <algorithm>
#include <iostream>

#include "cli/command.h"
#include "cli/command_lines.h"
#include "common/shell_words.h"
#include "common/tool_error.h"
#include "helpers/closest_word.h"
#include "output/terminal.h"

namespace tool {
namespace {

// Prompt handed to OpenCommandLines along with stderr, so it goes to stderr and never mixes into
// the commands' output.
constexpr char kPrompt[] = "torva> ";

// A command left out here is refused at the shell prompt, is missing from the shell's help and is
// never suggested; sim-ctl is not left out, so it does run in the shell.
bool RunsInShell(const Command& command) {
  const std::string name = command.name;
  return name != "shell" && name != "demo" && name != "sim";
}

// Candidates for the did-you-mean hint: exit first, then the runnable commands in table order;
// quit and help are not offered.
std::vector<std::string> ShellCommandNames() {
  std::vector<std::string> names{"exit"};
  for (const Command& command : Commands()) {
    if (RunsInShell(command)) names.emplace_back(command.name);
  }
  return names;
}

// The shell's --json or --csv holds for every command that names no format.
void AddShellFormat(std::vector<std::string>& words, Format format) {
  // Example: with the shell started with --json, the line "read 010000" runs read with ["010000",
  // "--json"], while "read 010000 --csv" is left alone, so FormatFrom never sees both options.
  const bool named = std::any_of(words.begin(), words.end(), [](const std::string& w) { return w == "--json" || w == "--csv"; });
  if (named || format == Format::kTable) return;
  words.push_back(format == Format::kJson ? "--json" : "--csv");
}

void PrintShellHelp(std::ostream& out) {
  out << "commands (each takes --help):\n";
  for (const Command& command : Commands()) {
    if (RunsInShell(command)) out << "  " << command.usage << '\n';
  }
  out << "  exit\n";
}

}  // namespace

int RunShell(CommandContext& context) {
  if (!context.args.positionals.empty()) throw UsageError("shell takes no arguments; it reads commands from standard input");
  // Every command of the shell runs on this one session.
  LineSession& session = context.workspace.session();
  const bool interactive = StdinIsTerminal();
  // The banner goes to stderr and only on a terminal, so piped or redirected output holds nothing
  // but the commands' own output.
  if (interactive) context.err << "torva shell on " << session.Description() << "; help lists the commands, exit ends\n";
  // Statuses are combined with max, so one failed or malformed line sets the shell's exit status
  // even if later lines succeed.
  int worst = kExitOk;
  const std::unique_ptr<CommandLines> lines = OpenCommandLines(kPrompt, context.err);
  // The loop ends when Next returns no line (end of input), or at exit or quit.
  for (std::optional<std::string> next = lines->Next(); next; next = lines->Next()) {
    const std::string& line = *next;
    std::optional<std::vector<std::string>> split = SplitShellWords(line);
    // An unclosed quote costs a usage status, but the shell moves on to the next line rather than
    // stopping.
    if (!split) {
      context.Complain("a quote is not closed: " + line);
      worst = std::max<int>(worst, kExitUsage);
      continue;
    }
    std::vector<std::string> words = std::move(*split);
    // Blank lines and lines whose first word begins with # are skipped and leave the status as it
    // is.
    if (words.empty() || words.front()[0] == '#') continue;
    const std::string name = words.front();
    if (name == "exit" || name == "quit") break;
    if (name == "help" && words.size() == 1) {
      PrintShellHelp(context.out);
      continue;
    }
    // Reaching here with name "help" means there are at least two words, so words[1] exists; "help
    // read" looks up read.
    const Command* command = FindCommand(name == "help" ? words[1] : name);
    if (command == nullptr || !RunsInShell(*command)) {
      const std::string typed = name == "help" ? words[1] : name;
      context.Complain("\"" + typed + "\" is not a shell command" + helpers::DidYouMean(typed, ShellCommandNames()) +
                       "; help lists them");
      worst = std::max<int>(worst, kExitUsage);
      continue;
    }
    words.erase(words.begin());
    // "help read x y" becomes read with just --help, so RunCommand prints read's page and the
    // extra words are dropped.
    if (name == "help") words = {"--help"};
    AddShellFormat(words, context.format);
    // Passing the workspace marks the run as inside the shell: the command reuses this session,
    // and its driver and line options are neither parsed nor shown.
    worst = std::max(worst, RunCommand(*command, words, context.out, context.err, &context.workspace));
  }
  return worst;
}

}  // namespace tool
