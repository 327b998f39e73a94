// The command table, the options every command shares, help, and running a
// command with its errors turned into exit statuses.
#include <algorithm>
#include <climits>
#include <optional>
#include <ostream>

#include "cli/command.h"
#include "common/tool_error.h"
#include "helpers/help_text.h"
#include "output/interrupt.h"
#include "hostlib/address_text.h"
#include "hostlib/demo/simulated_line.h"
#include "hostlib/line_timing.h"
#include "hostlib/value_types.h"

namespace tool {
namespace {

// Lowest value the --timeout option check lets through; TimeoutFrom then also demands the least
// usable time-out for the baud rate.
constexpr long long kShortestTimeoutOptionMs = 10;
constexpr long long kFastestSimulatedBaud = 1'000'000;
// --interval is capped at one hour in milliseconds, and --reenable below at one day in seconds.
constexpr long long kLongestPollIntervalMs = 3'600'000;
constexpr long long kLongestReenableSeconds = 86'400;

// The groups are appended to a command's own options by OptionsOf, and shown as help sections by
// PrintCommandHelp, when the command's group bits include them.
const std::vector<OptionInfo> kDriverGroup = {
    {"--driver", "FILE", "the driver library to load (default: the one beside torva)"},
    {"--verbose", nullptr, "show the driver's log lines on stderr"},
};

const std::vector<OptionInfo> kLineGroup = {
    {"--port", "NAME",
     "serial port of the line (/dev/ttyUSB0, COM3), or a serial device server: rfc2217://HOST:PORT (torva sets "
     "its port to the line's settings) or tcp://HOST:PORT (raw); without it, a simulated line"},
    {"--baud", "N", "baud rate, 1 to 4000000 (default 19200); above 65535 the port is set to it before the driver opens it; "
     "scan takes auto: it tries the usual rates from 1200 to 57600",
     [](const std::string& name, const std::string& value) {
       // A check returns an empty string to accept and a message to refuse; "auto" passes here,
       // and any other value must be a number from 1 to kFastestBaudRate.
       return value == kAutoBaud ? std::string() : NumberCheck(1, hostside::kFastestBaudRate)(name, value);
     }},
    {"--data-bits", "N", "data bits, 5 to 8 (default 8)", NumberCheck(5, 8)},
    {"--parity", "NAME", "none, odd, even, mark or space (default none)",
     NameCheck([](const std::string& name) { return ParityCode(name).has_value(); }, "none, odd, even, mark or space")},
    {"--stop-bits", "N", "1, 1.5 or 2 (default 1)",
     NameCheck([](const std::string& name) { return StopBitsCode(name).has_value(); }, "1, 1.5 or 2")},
    {"--timeout", "MS",
     "reply time-out in milliseconds, up to 60000, kept in 10 ms steps; never shorter than a request and its "
     "reply take on the wire at the baud rate plus 20 ms (default: 500, longer on slow lines; scan: 100 or that "
     "least usable time-out plus 20 ms)",
     NumberCheck(kShortestTimeoutOptionMs, hostside::kLongestTimeoutMs)},
    {"--network-allowance", "MS",
     "behind a device server, add MS milliseconds to the time-out for the network's delay (default 100)",
     NumberCheck(0, hostside::kLongestNetworkAllowanceMs)},
    {"--sim-port", "NAME", "serve the simulated line on NAME, the other end of a null-modem pair with --port"},
    {"--sim-baud", "N", "pace the simulated line's replies at N baud (up to 1000000) instead of --baud",
     NumberCheck(1, kFastestSimulatedBaud)},
    {"--trace", "decoded",
     "every byte on the line, in the order it crossed it, time-stamped in hex: TX sent, RX received; "
     "--trace=decoded adds a line a frame (machine, codes, block, status, checksum, time-outs); to stderr "
     "unless --trace-file names a file; a real port is traced on Linux only",
     [](const std::string& name, const std::string& value) {
       // A bare --trace arrives with an empty value and is accepted, as is --trace=decoded; any
       // other value is refused with a pointer to --trace-file.
       if (value.empty() || value == "decoded") return std::string();
       return name + " takes no value but =decoded, not \"" + value + "\"; a file is --trace-file FILE";
     },
     true},
    {"--trace-file", "FILE", "write the trace to FILE (implies --trace)"},
};

const std::vector<OptionInfo> kOutputGroup = {
    {"--json", nullptr, "one JSON object a line, for scripts"},
    {"--csv", nullptr, "comma-separated values with a heading line, for scripts"},
};

const OptionInfo kHelpOption{"--help", nullptr, "this help"};

// Value display options shared by read and poll; poll appends its own three options to a copy of
// them.
const std::vector<OptionInfo> kValueOptions = {
    {"--type", "TYPE", "show values as u16, i16, hex, bin, or u32, i32, f32 of two consecutive registers",
     NameCheck([](const std::string& name) { return hostside::ValueTypeNamed(name).has_value(); },
               "u16, i16, hex, bin, u32, i32 or f32")},
    {"--word-order", "ORDER", "of a 32-bit value: hi-lo (the first register holds the high word, default) or lo-hi",
     NameCheck([](const std::string& name) { return hostside::WordOrderNamed(name).has_value(); }, "hi-lo or lo-hi")},
    {"--scale", "X", "multiply each value by X (a decimal number)", DecimalCheck()},
    {"--offset", "Y", "then add Y", DecimalCheck()},
};

// first is taken by value, so the constant groups passed in stay unchanged; the result is first's
// options followed by second's.
std::vector<OptionInfo> Concatenated(std::vector<OptionInfo> first, const std::vector<OptionInfo>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Appended by PrintCommandHelp to the help of each command whose usage text contains ADDRESS, such
// as parse, read, write and poll.
const char kAddressHelp[] =
    "Addresses: MMRRRR is register RRRR (0000-9999) of machine MM (00-99); MMRRRRBB is bit BB\n"
    "(00-15) of it; MM$STAT is the status word the machine sent last, kept by the driver;\n"
    "MM$COMM is the driver's communication flag of the machine: 0 while the driver talks to it,\n"
    "set when the machine stopped answering. Machines answer for blocks of ten registers.\n"
    "Ranges: MMRRRR-MMRRRR reads the registers from the first to the last of one machine, and\n"
    "MACHINES:RRRR (such as 01-05,07:0120, or with RRRR-RRRR) those of each machine listed;\n"
    "each block of ten of a machine is one exchange.";

// Table order is the order of the tool's help, the shell's help and ShellCommandNames; FindCommand
// takes the first entry with a matching name. Each entry's group bits choose which shared option
// groups it parses and shows; an entry with 0, such as sim-ctl, takes only its own options and
// --help. Scan's TimeoutUse::kProbe makes TimeoutFrom default to the shorter probe time-out.
const std::vector<Command> kCommands = {
    {"info", "info [options]", "the driver's description",
     "Shows what the driver tells a host about itself: its banner, vendor, the size of the\n"
     "context a host allocates for it, and its default line settings.",
     {}, kDriverOptions | kOutputOptions, RunInfo},
    {"parse", "parse ADDRESS [--type N] [--block N] [options]", "check an address as the driver parses it",
     "Hands ADDRESS to the driver's address parser, as a host does when a user enters a tag, and\n"
     "shows the address record it fills, or why the address is refused.\n\n"
     "--type N is the host's data type of the tag: 6 is a bit and needs MMRRRRBB; $STAT and\n"
     "$COMM take 0 or 1. --block N parses the address as a block of N values, as the block\n"
     "parser does: ten registers from a multiple of 10, or N flags from MM$COMM on.\n\n"
     "Exit status 1 when the address is refused.",
     {{"--type", "N", "the tag's data type (default 0)", NumberCheck(INT32_MIN, INT32_MAX)},
      {"--block", "N", "parse as a block of N values", NumberCheck(INT32_MIN, INT32_MAX)}},
     kDriverOptions | kOutputOptions, RunParse},
    {"read", "read ADDRESS... [options]", "read registers, status words and flags",
     "Reads each ADDRESS and shows its values in decimal and hexadecimal, and signed where that\n"
     "differs. MMRRRR with RRRR a multiple of 10 reads the block of ten registers RRRR to RRRR+9;\n"
     "any other register (or bit) is read through its block and shown alone.\n\n"
     "A machine that does not answer is disabled by the driver; later reads of it in the same\n"
     "session fail at once until its flag is written 0 (torva write MM$COMM 0, in torva shell).\n"
     "Exit status 1 when any read failed.",
     kValueOptions, kDriverOptions | kLineOptions | kOutputOptions, RunRead},
    {"write", "write ADDRESS VALUE... [options]", "write registers or communication flags",
     "Writes one register (MMRRRR VALUE), a block of ten registers (MMRRRR with RRRR a multiple\n"
     "of 10, and ten values), or communication flags (MM$COMM 0 enables machine MM, 1 to 255\n"
     "disables it; several values set the flags of MM and the machines after it).\n"
     "Values are decimal (-32768 to 65535) or hexadecimal (0x0000 to 0xFFFF).\n\n"
     "Each run starts the driver afresh with every machine enabled, so flags matter within one\n"
     "session: use torva shell to write a flag and go on with the same driver.\n\n"
     "A register write goes out in two requests, the register list and then the values. When it\n"
     "fails, the values may still have reached the machine, so the registers are read back and\n"
     "what they hold is shown; --verify reads them back after every write.\n"
     "Exit status 1 when the write failed, or --verify found other values.",
     {{"--verify", nullptr, "read the registers back after the write and compare"}},
     kDriverOptions | kLineOptions | kOutputOptions, RunWrite},
    {"poll", "poll ADDRESS... [--interval MS] [--count N] [options]", "read repeatedly, with statistics",
     "Reads the addresses again and again and keeps statistics per machine: exchanges, failures,\n"
     "reads refused while disabled, last and mean latency. On a terminal the table updates in\n"
     "place; otherwise each round is printed. Ctrl-C (or --count) ends it with a summary.\n"
     "Exit status 1 when any read failed.",
     Concatenated(kValueOptions,
                  {{"--interval", "MS", "start a round every MS milliseconds (default 1000)", NumberCheck(0, kLongestPollIntervalMs)},
                   {"--count", "N", "stop after N rounds (default: until Ctrl-C)", NumberCheck(1, INT32_MAX)},
                   {"--reenable", "SECONDS",
                    "write 0 to the flag of a machine disabled that long, so that it is asked again",
                    NumberCheck(0, kLongestReenableSeconds)}}),
     kDriverOptions | kLineOptions | kOutputOptions, RunPoll},
    {"scan", "scan [--from M] [--to N] [options]", "find the machines that answer",
     "Asks each machine number from M to N (default 00 to 99) for its registers 0000-0009 and\n"
     "lists those that answer. A silent machine costs three time-outs, so scan's time-out is\n"
     "short (100 ms at 19200 baud, longer on slower lines) unless --timeout says otherwise. The communication flags are read first and put\n"
     "back afterwards, so every machine keeps the flag it had. Scan listens to the line while it\n"
     "probes: a machine that answers only after the driver's three attempts is listed as\n"
     "answering late, with the time-out that would serve it.\n"
     "Exit status 1 when no machine answered.",
     {{"--from", "M", "first machine number (default 0)", NumberCheck(0, hostside::kMachines - 1)},
      {"--to", "N", "last machine number (default 99)", NumberCheck(0, hostside::kMachines - 1)}},
     kDriverOptions | kLineOptions | kOutputOptions, RunScan, TimeoutUse::kProbe, false, true},
    MonitorCommand(),
    {"list-ports", "list-ports [options]", "the serial ports of this computer",
     "Lists the serial ports: on Linux with their driver, USB vendor and product, serial number\n"
     "and the stable /dev/serial/by-id name; on Windows the COM ports the system knows.",
     {}, kOutputOptions, RunListPorts},
    {"sim", "sim [SIMULATOR OPTIONS]", "run a simulated line of machines in the foreground",
     "Runs the simulator of a line of machines until it is stopped; torva sim --help lists its\n"
     "options.",
     {}, 0, RunSim, TimeoutUse::kExchange, true},
    {"sim-ctl", "sim-ctl --socket PATH COMMAND... [--json]", "steer a running simulator through its control socket",
     "Sends one command to a simulator started with --control-socket PATH and prints its reply:\n"
     "set M ADDR V..., status M V, silence M, revive M, fault M KIND [ARG...], clear M,\n"
     "show [M [ADDR [COUNT]]], help (/usr/share/doc/torva/simulator.md tells them all).\n\n"
     "Exit status 1 when the simulator refused the command, 3 when it cannot be reached.",
     {{"--socket", "PATH", "the simulator's control socket"}, {"--json", nullptr, "the reply as a JSON object"}},
     0, RunSimCtl},
    {"gateway", "gateway JOB.toml [--check] [options]", "publish a line's machines to an MQTT broker",
     "Polls the line of the job file and publishes its machines' values and states to the job's\n"
     "MQTT broker, under {prefix}/{line}/; writes come back on {prefix}/{line}/cmd and on\n"
     "{prefix}/{line}/tag/NAME/set for tags marked writable. Runs until Ctrl-C or SIGTERM.\n"
     "/usr/share/doc/torva/gateway.md (as the Debian package installs it) describes the job file,\n"
     "the topics and the payloads.\n\n"
     "--check reads the job file and prints the plan: the exchanges a cycle of each group takes,\n"
     "their wire time at the line's baud rate, and whether each group's interval fits; exit\n"
     "status 1 when one does not. A bad job file is exit status 2 with file:line:column.\n\n"
     "--http serves a live view of the line in a browser: machines, tags with a write form, line\n"
     "metrics and the decoded wire trace; also /api/..., /api/events (Server-Sent Events) and\n"
     "/metrics (Prometheus). The job's [http] listen and token do the same; --http overrides them.",
     {{"--check", nullptr, "check the job file and print the plan; poll nothing"},
      {"--http", "HOST:PORT", "serve the line's web view there, such as 127.0.0.1:8080 (port 0: any free one), "
       "rather than where the job's [http] says"},
      {"--http-token", "TOKEN", "writes through the web view must carry it; required where --http is off the loopback"},
      {"--state", "FOLDER", "keep the store (data waiting for the broker, the tags' history) in FOLDER rather than "
       "where the job's [store] folder says"}},
     kDriverOptions, RunGateway},
    {"history", "history STATE|JOB.toml --tag NAME [--from TIME] [--to TIME] [options]",
     "a tag's readings kept by the gateway's store",
     "Shows the readings of one tag that a gateway kept in its store: time, value, and the error\n"
     "in place of a value where the tag could not be read. Give the gateway's state folder or its\n"
     "job file: its [store] folder is read, or, for a job the service torva-gateway@LINE runs\n"
     "(/etc/torva/LINE.toml), the service's /var/lib/torva/LINE; --state names the folder the\n"
     "gateway was given. The gateway may run meanwhile.\n\n"
     "Times are UTC, such as 2026-12-11T08:32:26Z or 2026-12-11; without --to, up to now, and\n"
     "without --from, the hour before --to. At most 172,800 readings are shown, the oldest first.\n"
     "Exit status 2 for a tag the job or the store does not know, 3 when the store cannot be read.",
     {{"--tag", "NAME", "the tag, as the job names it"},
      {"--state", "FOLDER", "the state folder the gateway keeps its store in (its --state)"},
      {"--from", "TIME", "the first time shown (default: an hour before --to)"},
      {"--to", "TIME", "the last time shown (default: now)"}},
     kOutputOptions, RunHistory},
    {"demo", "demo [options]", "the whole job on a simulated line",
     "Shows the driver's description, polls a simulated line of five machines for a few rounds,\n"
     "writes a register and reads it back. On Windows give --port COM1 --sim-port COM2 (a\n"
     "null-modem pair); a real line is never written by the demo.",
     {}, kDriverOptions | kLineOptions, RunDemo},
    {"shell", "shell [options]", "one driver session, commands typed or piped",
     "Starts the driver once and runs the commands read from standard input, one a line\n"
     "(read, write, poll, scan, parse, info, help; exit or end of input to stop), all on the\n"
     "same driver, so that communication flags and status words carry from one to the next.\n"
     "Exit status: the worst of the commands'.",
     {}, kDriverOptions | kLineOptions | kOutputOptions, RunShell, TimeoutUse::kExchange, false, true},
};

void Append(std::vector<OptionInfo>& to, const std::vector<OptionInfo>& group) {
  to.insert(to.end(), group.begin(), group.end());
}

// Inside the shell the driver and line groups are hidden because the shell's session already
// exists; for example, read in the shell parses only its own options, the output group and --help.
bool Shows(const Command& command, unsigned group, bool inShell) {
  const bool sessionGroup = group == kDriverOptions || group == kLineOptions;
  return (command.groups & group) != 0 && !(inShell && sessionGroup);
}

// Works out its driver or session on first use, from the command's options.
class OwnWorkspace : public Workspace {
 public:
  // Only keeps the options; nothing is loaded or opened until driver() or session() is first
  // called.
  OwnWorkspace(LineOptions options, std::ostream& err) : options_(std::move(options)), err_(err) {}

  // Once a session exists, its driver is returned. Otherwise a bare driver is loaded on the first
  // call and reused, for commands that need no line.
  hostside::DriverSession& driver() override {
    if (session_) return session_->driver();
    if (!driver_) {
      library_ = LoadDriverLibrary(options_.driverPath);
      // library_ is declared before driver_, so members are destroyed in the reverse order and the
      // library outlives the driver session built from its entry point.
      driver_ = std::make_unique<hostside::DriverSession>(library_->kelMain());
      if (options_.verbose) hostside::EchoDriverLog(*driver_, err_);
    }
    return *driver_;
  }

  // A user who gave no port is told, lest a write to the simulated line pass for one to a machine.
  LineSession& session() override {
    if (session_) return *session_;
    // Opened on the first call only; later calls in the same run get the same session.
    session_ = OpenLine(options_, err_);
    if (!options_.port) err_ << "torva: no --port given: using the built-in simulated line (" << hostside::DemoMachinesText() << ")\n" << std::flush;
    return *session_;
  }

 private:
  LineOptions options_;
  std::ostream& err_;
  std::unique_ptr<hostside::DriverLibrary> library_;
  std::unique_ptr<hostside::DriverSession> driver_;
  std::unique_ptr<LineSession> session_;
};

// listenable comes from the command's table entry, not from any option the user gives.
LineOptions CommandLineOptions(const Command& command, const Arguments& args) {
  LineOptions options = LineOptionsFrom(args, command.timeoutUse);
  options.listenable = command.listensToLine;
  return options;
}

}  // namespace

// Flushed so that each complaint appears at once, even between lines of a long-running command's
// output.
void CommandContext::Complain(const std::string& message) const { err << "torva: " << message << '\n' << std::flush; }

const std::vector<Command>& Commands() { return kCommands; }

// Order of the result: line group, then driver group, then output group.
std::vector<OptionInfo> SharedOptions() {
  std::vector<OptionInfo> options = kLineGroup;
  Append(options, kDriverGroup);
  Append(options, kOutputGroup);
  return options;
}

// The result keeps kLineGroup's order, not the order of names; names that are not line options are
// ignored.
std::vector<OptionInfo> LineOptionsNamed(const std::vector<std::string>& names) {
  std::vector<OptionInfo> options;
  for (const OptionInfo& option : kLineGroup) {
    if (std::find(names.begin(), names.end(), option.name) != names.end()) options.push_back(option);
  }
  return options;
}

const Command* FindCommand(const std::string& name) {
  for (const Command& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// The command's own options come first, then the shared groups that Shows allows, and --help
// always comes last.
std::vector<OptionInfo> OptionsOf(const Command& command, bool inShell) {
  std::vector<OptionInfo> options = command.options;
  if (Shows(command, kLineOptions, inShell)) Append(options, kLineGroup);
  if (Shows(command, kDriverOptions, inShell)) Append(options, kDriverGroup);
  if (Shows(command, kOutputOptions, inShell)) Append(options, kOutputGroup);
  options.push_back(kHelpOption);
  return options;
}

// The time-out the options give, or the default for the rate; one shorter
// than an exchange takes on the wire would let a late reply be taken for
// the next request's, so it is refused.
int TimeoutFrom(const Arguments& args, std::uint32_t baudRate, TimeoutUse use) {
  // Checked before --timeout is read, so a rate too slow for an exchange to fit in the longest
  // time-out is refused even when no --timeout is given.
  const int least = hostside::LeastUsableTimeoutMs(baudRate);
  if (least > hostside::kLongestTimeoutMs) {
    throw UsageError("at " + std::to_string(baudRate) + " baud a request and its reply take longer than the longest "
                     "time-out (" + std::to_string(hostside::kLongestTimeoutMs) + " ms): choose a faster rate");
  }
  const std::optional<long long> given = args.Integer("--timeout");
  // With no --timeout, scan (kProbe) gets ProbeTimeoutMs and every other use gets
  // DefaultTimeoutMs, both derived from the rate.
  if (!given) return use == TimeoutUse::kProbe ? hostside::ProbeTimeoutMs(baudRate) : hostside::DefaultTimeoutMs(baudRate);
  // The option check only bounds the value to 10 through kLongestTimeoutMs; this step adds the
  // bound set by the baud rate.
  if (*given < least) {
    throw UsageError("--timeout " + std::to_string(*given) + " is shorter than a request and its reply take at " +
                     std::to_string(baudRate) + " baud (36 bytes each way, plus 20 ms): the least usable time-out is " +
                     std::to_string(least) + " ms");
  }
  return static_cast<int>(*given);
}

LineOptions LineOptionsFrom(const Arguments& args, TimeoutUse timeoutUse) {
  LineOptions options;
  options.port = args.Value("--port");
  options.simPort = args.Value("--sim-port");
  if (const std::optional<long long> simBaud = args.Integer("--sim-baud")) {
    options.simBaud = static_cast<std::uint32_t>(*simBaud);
  }
  // With --baud auto, the default rate is used for the line settings and the time-out, and
  // baudAuto records that auto was asked for.
  options.baudAuto = args.Value("--baud") == kAutoBaud;
  options.line.baudRate = options.baudAuto ? kDefaultLine.baudRate
                                           : static_cast<std::uint32_t>(args.Integer("--baud").value_or(kDefaultLine.baudRate));
  options.line.dataBits = static_cast<std::uint16_t>(args.Integer("--data-bits").value_or(kDefaultLine.dataBits));
  // Their checks let only known names through.
  if (const std::optional<std::string> parity = args.Value("--parity")) options.line.parity = ParityCode(*parity).value();
  if (const std::optional<std::string> stopBits = args.Value("--stop-bits")) {
    options.line.stopBits = StopBitsCode(*stopBits).value();
  }
  options.timeoutMs = TimeoutFrom(args, options.line.baudRate, timeoutUse);
  // Recorded separately because timeoutMs always holds a value, whether it was given or is a
  // default.
  options.timeoutGiven = args.Has("--timeout");
  if (const std::optional<long long> allowance = args.Integer("--network-allowance")) {
    options.networkAllowanceMs = static_cast<int>(*allowance);
  }
  options.traceFile = args.Value("--trace-file");
  // --trace-file alone turns tracing on; decoded frames need --trace=decoded explicitly.
  options.trace = args.Has("--trace") || options.traceFile.has_value();
  options.traceDecoded = args.Value("--trace").value_or("") == "decoded";
  // Left empty when --driver is absent.
  options.driverPath = args.Value("--driver").value_or("");
  options.verbose = args.Has("--verbose");
  return options;
}

Format FormatFrom(const Arguments& args) {
  // Giving both options is a usage error; giving neither yields the table format.
  if (args.Has("--json") && args.Has("--csv")) throw UsageError("--json and --csv exclude each other");
  if (args.Has("--json")) return Format::kJson;
  return args.Has("--csv") ? Format::kCsv : Format::kTable;
}

void PrintCommandHelp(const Command& command, bool inShell, std::ostream& out) {
  // The "torva " prefix appears only outside the shell, where the command is typed in full.
  HelpPage page{(inShell ? "" : "torva ") + std::string(command.usage), command.description, {}, {}, ""};
  const bool takesAddresses = std::string(command.usage).find("ADDRESS") != std::string::npos;
  if (takesAddresses) page.description += std::string("\n\n") + kAddressHelp;
  // The command's own options plus --help come first, followed by the same groups OptionsOf adds,
  // so the help page lists what the command will parse.
  page.groups.push_back(HelpGroup{"options", Concatenated(command.options, {kHelpOption})});
  if (Shows(command, kLineOptions, inShell)) page.groups.push_back(HelpGroup{"line", kLineGroup});
  if (Shows(command, kDriverOptions, inShell)) page.groups.push_back(HelpGroup{"driver", kDriverGroup});
  if (Shows(command, kOutputOptions, inShell)) page.groups.push_back(HelpGroup{"output", kOutputGroup});
  out << HelpText(page, helpers::HelpWidth());
}

void PrintToolHelp(std::ostream& out) {
  HelpPage page{"torva COMMAND [ARGUMENTS] [options]",
                "A host for the torva driver: it loads the driver library, starts it on a serial line and reads and "
                "writes the registers of the machines on it. Without --port it works on a simulated line of five "
                "machines, so torva demo shows the whole job with no hardware.",
                {},
                {},
                "torva COMMAND --help tells more about each; options may come before or after the command. "
                "torva --version (-V) shows the version and the driver library it loads.\n\n"
                "Exit status: 0 all succeeded, 1 an exchange or an address failed, 2 the command line is wrong, "
                "3 the port cannot be opened (or the driver library cannot be loaded)."};
  // Every table entry is listed, including those the shell refuses.
  for (const Command& command : kCommands) page.commands.emplace_back(command.name, command.summary);
  out << HelpText(page, helpers::HelpWidth());
}

int RunCommand(const Command& command, const std::vector<std::string>& words, std::ostream& out,
               std::ostream& err, Workspace* shellWorkspace) {
  // A non-null workspace is the only sign that the call comes from the shell.
  const bool inShell = shellWorkspace != nullptr;
  try {
    Arguments args;
    // A raw-argument command gets its words unparsed as positionals, and is refused inside the
    // shell.
    if (command.takesRawArguments) {
      if (inShell) throw UsageError(std::string(command.name) + " does not run inside a shell");
      args.positionals = words;
    } else {
      args = ParseArguments(words, OptionsOf(command, inShell));
    }
    // Help is handled before any workspace exists, so --help never loads the driver or opens a
    // port.
    if (args.Has("--help")) {
      PrintCommandHelp(command, inShell, out);
      return kExitOk;
    }
    // Constructed only outside the shell; it is destroyed at the end of the try block, so this
    // run's driver and line are released when RunCommand returns.
    std::optional<OwnWorkspace> own;
    Workspace& workspace = inShell ? *shellWorkspace : own.emplace(CommandLineOptions(command, args), err);
    CommandContext context{args, FormatFrom(args), out, err, workspace, inShell};
    // Cleared before each run, so a Ctrl-C that ended an earlier command in the shell does not end
    // this one at once.
    ClearInterrupt();
    return command.run(context);
  } catch (const UsageError& error) {
    err << "torva: " << error.what() << "\nusage: " << (inShell ? "" : "torva ") << command.usage << "  (see "
        << (inShell ? "" : "torva ") << command.name << " --help)\n";
    return kExitUsage;
  } catch (const ToolError& error) {
    err << "torva: " << error.what() << '\n';
    return error.status();
  }
}

}  // namespace tool
