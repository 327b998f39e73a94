#include "sim/sim_main.h"

#include <atomic>
#include <csignal>
#include <iostream>

#include "helpers/help_text.h"
#include "sim/control_channel.h"
#include "sim/sim_config.h"

namespace sim {
namespace {

std::atomic<bool> stopRequested{false};

void RequestStop(int) { stopRequested = true; }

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
  if (options.trace) {
    simulator.SetTraceObserver([](const TraceEntry& entry) { std::cerr << FormatTraceEntry(entry) << std::endl; });
  }
  stopRequested = false;
  std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);
  std::cout << "torva-sim: serving on " << where << std::endl;
  AnnounceControl(places);
  control->Start();
  simulator.Serve(*line, stopRequested);
  if (stopRequested) return 0;
  std::cerr << "torva-sim: the line went away\n";
  return 1;
}

}  // namespace sim
