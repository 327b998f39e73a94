/*
 * Runs torva-sim: reads the arguments into a Simulator and options, opens the serving line (a
 * given serial device or a new pseudo-terminal), the control channels and an optional tap, then
 * serves on the calling thread until SIGINT or SIGTERM sets the stop flag or the line goes away.
 * Each open step that fails ends the run with status 1 before anything is announced, so a caller
 * sees either a message on standard error or the serving announcements.
 */
#include "sim/sim_main.h"

#include <atomic>
#include <csignal>
#include <functional>
#include <iostream>

#include "helpers/help_text.h"
#include "sim/control_channel.h"
#include "sim/sim_config.h"

namespace sim {
namespace {

// Set only by the signal handler and read by Serve as its stop flag; atomic so that the handler's
// store is seen by the serving loop.
std::atomic<bool> stopRequested{false};

void RequestStop(int) { stopRequested = true; }

// `where` is what gets announced as the serving place: the port name for a device, or whatever
// OpenPseudoTerminal leaves in it.
std::unique_ptr<Line> OpenLine(const SimOptions& options, std::string* where) {
  *where = options.port;
  return options.port.empty() ? OpenPseudoTerminal(where)
                              : OpenSerialDevice(options.port, options.baudRate);
}

bool TakesStandardInput(ControlInput input) {
  return input == ControlInput::kStdin || (input == ControlInput::kAuto && StandardInputIsInteractive());
}

void AnnounceControl(const ControlPlaces& places) {
  if (!places.socketPath.empty()) std::cout << "torva-sim: commands on " << places.socketPath << "\n";
  if (places.standardInput) std::cout << "torva-sim: commands on standard input (help lists them)\n";
  std::cout << std::flush;
}

// Each frame as it passes: printed for --trace, copied onto the tap.
std::function<void(const TraceEntry&)> PassingFrames(bool trace, Tap* tap) {
  return [trace, tap](const TraceEntry& entry) {
    if (trace) std::cerr << FormatTraceEntry(entry) << std::endl;
    if (tap != nullptr) tap->Copy(entry.bytes.data(), entry.bytes.size());
  };
}

}  // namespace

int RunSimulatorMain(int argc, char** argv) {
  Simulator simulator;
  SimOptions options;
  std::string error;
  if (!ParseSimArguments(argc, argv, simulator, &options, &error)) {
    std::cerr << "torva-sim: " << error << "\nSee torva-sim --help.\n";
    return 2;
  }
  if (options.help) {
    std::cout << SimHelp(helpers::HelpWidth());
    return 0;
  }
  std::string where;
  const std::unique_ptr<Line> line = OpenLine(options, &where);
  if (!line) {
    std::cerr << "torva-sim: "
              << (options.port.empty() ? "no pseudo-terminal here; give --port" : "cannot open " + options.port)
              << "\n";
    return 1;
  }
  const ControlPlaces places{TakesStandardInput(options.controlInput), options.controlSocket};
  const std::unique_ptr<ControlChannels> control = OpenControlChannels(simulator, places, &error);
  if (!control) {
    std::cerr << "torva-sim: " << error << "\n";
    return 1;
  }
  std::string tapPath;
  const std::unique_ptr<Tap> tap = options.tap ? OpenTap(&tapPath) : nullptr;
  if (options.tap && !tap) {
    std::cerr << "torva-sim: no pseudo-terminal here for --tap\n";
    return 1;
  }
  if (options.trace || tap) simulator.SetTraceObserver(PassingFrames(options.trace, tap.get()));
  // Reset before the handlers go in, so that a stop from an earlier run in the same process does
  // not end this one at once.
  stopRequested = false;
  std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);
  std::cout << "torva-sim: serving on " << where << std::endl;
  if (tap) std::cout << "torva-sim: tap on " << tapPath << " (both directions; torva monitor --port " << tapPath << ")" << std::endl;
  AnnounceControl(places);
  control->Start();
  simulator.Serve(*line, stopRequested);
  // Serve returns either because the flag was set or because a read failed; the flag tells which.
  if (stopRequested) return 0;
  std::cerr << "torva-sim: the line went away\n";
  return 1;
}

}  // namespace sim
