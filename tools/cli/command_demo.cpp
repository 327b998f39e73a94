// demo: the whole job on the simulated line, step by step, each step shown
// with the command that does it on its own.
#include <ostream>

#include "cli/command.h"
#include "common/joined.h"
#include "common/tool_error.h"
#include "output/terminal.h"

namespace tool {
namespace {

// One demo step: a command run with fixed arguments, and the exit status it must return for the
// demo to count it as going as expected.
struct Step {
  const char* title;  // empty: the step goes on with the one before
  const char* command;
  std::vector<std::string> positionals;
  std::map<std::string, std::string, std::less<>> options;
  // A step whose status differs from this makes the whole demo end with kExitFailed. Step 4 sets
  // kExitFailed because machine 07 is absent, so that failure counts as expected.
  int expectedStatus = kExitOk;
};

// The steps run in this order on one shared session. The read with an empty title follows the
// write to 020005, so it stays under step 3's heading.
const std::vector<Step> kSteps{
    {"1. The driver describes itself to its host.", "info", {}, {}},
    {"2. Register 0005 of machines 01 to 03 and the status word of machine 01, polled three times.", "poll",
     {"010005", "020005", "030005", "01$STAT"}, {{"--count", "3"}, {"--interval", "300"}}},
    {"3. Register 0005 of machine 02 written, then read back.", "write", {"020005", "4660"}, {}},
    {"", "read", {"020005"}, {}},
    {"4. Machine 07 is not on the line: the driver gives up on it and disables it, and the tool\n"
     "   says why and how to bring it back.",
     "read", {"070000"}, {}, kExitFailed},
};

// The step as a command of its own.
std::string CommandLine(const Step& step) {
  std::vector<std::string> words{"torva", step.command};
  for (const std::string& word : step.positionals) words.push_back(ShellWord(word));
  // The options come from a std::map, so they print sorted by name: "--count 3 --interval 300".
  // Positionals go through ShellWord; option values do not.
  for (const auto& [name, value] : step.options) words.insert(words.end(), {name, value});
  return Joined(words, " ");
}

bool RunStep(const CommandContext& demo, const Step& step) {
  // An empty title prints only the command line. The title must never be null, since its first
  // character is read.
  if (step.title[0] != '\0') demo.out << '\n' << step.title << '\n';
  demo.out << "\n   $ " << CommandLine(step) << "\n\n" << std::flush;
  Arguments args;
  args.positionals = step.positionals;
  args.options = step.options;
  // The Arguments are built directly, so ParseArguments and the options' checks are bypassed.
  // Format is forced to table and inShell to false, and the demo's workspace is reused.
  CommandContext context{args, Format::kTable, demo.out, demo.err, demo.workspace, false};
  // FindCommand's result is dereferenced unchecked, so every step must name an existing command.
  return FindCommand(step.command)->run(context) == step.expectedStatus;
}

}  // namespace

int RunDemo(CommandContext& context) {
  if (!context.args.positionals.empty()) throw UsageError("demo takes no arguments");
  // --port alone is refused; --port is accepted together with --sim-port.
  if (context.args.Has("--port") && !context.args.Has("--sim-port")) {
    throw UsageError("the demo writes registers, so it runs only on the simulated line: leave out --port "
                     "(on Windows give --port COM1 --sim-port COM2)");
  }
  LineSession& session = context.workspace.session();
  context.out << "torva demo on a " << session.Description() << '\n';
  bool asExpected = true;
  // RunStep comes before && so that every step runs even after one fails; the other order would
  // skip the remaining steps.
  for (const Step& step : kSteps) asExpected = RunStep(context, step) && asExpected;
  context.out << "\nNext: torva --help; on a real line, torva scan --port /dev/ttyUSB0 finds the machines.\n";
  return asExpected ? kExitOk : kExitFailed;
}

}  // namespace tool
