// The subcommands: what each takes, its help, and what it runs on.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "line/open_line.h"
#include "output/records.h"

namespace tool {

// Which default time-out a command takes when --timeout gives none.
enum class TimeoutUse {
  kExchange,  // reads and writes: ample
  kProbe,     // many machines asked, most perhaps silent: short
};

// Option groups a command takes besides its own.
enum OptionGroup : unsigned {
  kDriverOptions = 1,  // --driver, --verbose
  kLineOptions = 2,    // --port and the line settings, --sim-port, --timeout, --trace
  kOutputOptions = 4,  // --json, --csv
};

// What a command works on: a driver alone (info, parse) or a driver on a
// line. A shell hands its one session to every command it runs.
class Workspace {
 public:
  virtual ~Workspace() = default;
  virtual hostside::DriverSession& driver() = 0;
  virtual LineSession& session() = 0;
};

struct CommandContext {
  Arguments args;
  Format format;
  std::ostream& out;
  std::ostream& err;
  Workspace& workspace;
  bool inShell;

  std::unique_ptr<RecordWriter> Writer(TableLayout layout) const { return MakeRecordWriter(format, layout, out); }
  // Records of the line's machines: for scripts, each says which line ("line": the port, or "simulated").
  std::unique_ptr<RecordWriter> LineWriter(TableLayout layout, const LineSession& session) const {
    return WithFieldAdded(Writer(layout), ForScriptsOnly(TextField("line", session.LineName())));
  }
  // "torva: <message>" on stderr.
  void Complain(const std::string& message) const;
};

struct Command {
  const char* name;
  const char* usage;        // "read ADDRESS... [options]"
  const char* summary;      // one line for the command list
  const char* description;  // the body of --help
  std::vector<OptionInfo> options;
  unsigned groups;
  int (*run)(CommandContext& context);
  TimeoutUse timeoutUse = TimeoutUse::kExchange;
  bool takesRawArguments = false;  // handed on unparsed (sim)
  bool listensToLine = false;      // its session's line may be listened to (LineOptions::listenable)
};

const std::vector<Command>& Commands();
// The options every command that runs on a line shares (line, driver, output).
std::vector<OptionInfo> SharedOptions();
// The line group's options of these names, for a command that takes only some.
std::vector<OptionInfo> LineOptionsNamed(const std::vector<std::string>& names);
const Command* FindCommand(const std::string& name);

// The options of `command` with its groups; the line and driver groups are
// left out inside a shell, whose session is fixed.
std::vector<OptionInfo> OptionsOf(const Command& command, bool inShell);
LineOptions LineOptionsFrom(const Arguments& args, TimeoutUse timeoutUse);
Format FormatFrom(const Arguments& args);

void PrintCommandHelp(const Command& command, bool inShell, std::ostream& out);
void PrintToolHelp(std::ostream& out);

// Runs `command` on `words` (its arguments): help, parsing, the run; errors
// become their exit status with one line on `err`.
int RunCommand(const Command& command, const std::vector<std::string>& words, std::ostream& out,
               std::ostream& err, Workspace* shellWorkspace);

// The subcommands' runs.
int RunInfo(CommandContext& context);
int RunParse(CommandContext& context);
int RunRead(CommandContext& context);
int RunWrite(CommandContext& context);
int RunPoll(CommandContext& context);
int RunScan(CommandContext& context);
int RunListPorts(CommandContext& context);
int RunSim(CommandContext& context);
int RunSimCtl(CommandContext& context);
int RunDemo(CommandContext& context);
int RunShell(CommandContext& context);
int RunGateway(CommandContext& context);
int RunHistory(CommandContext& context);

// monitor: its whole entry, kept with the monitor (tools/monitor/).
Command MonitorCommand();

}  // namespace tool
