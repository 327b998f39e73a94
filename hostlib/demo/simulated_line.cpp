/*
 * Builds the demo line: a simulator loaded with machines 01 to 05, served on a background thread
 * over a named serial device or a new pseudo-terminal. DemoLine wraps SimulatedLine::Start as a
 * session's start function and rewords its errors. DemoSimulator later finds the simulator again
 * through the session's served line. Contents, pacing and tracing are set before the thread
 * starts.
 */
#include "hostlib/demo/simulated_line.h"

#include "helpers/line_text.h"
#include "hostlib/address_text.h"
#include "hostlib/port_names.h"

namespace hostside {

std::uint16_t DemoRegisterValue(int machine, int registerNumber) {
  // Register 12 of machine 3 holds 3012. Register 9 of machine 1 holds -109, stored as the 16-bit
  // word 65427.
  if (registerNumber % 10 == 9) return static_cast<std::uint16_t>(-(machine * 100 + registerNumber));
  return static_cast<std::uint16_t>(machine * 1000 + registerNumber);
}

// The machine number goes in the low byte with bit 8 set, e.g. 0x0103 for machine 3.
std::uint16_t DemoStatusWord(int machine) { return static_cast<std::uint16_t>(0x0100 | machine); }

std::string DemoMachinesText() {
  return "machines " + MachineText(kDemoFirstMachine) + "-" + MachineText(kDemoLastMachine);
}

void LoadDemoMachines(sim::Simulator& simulator) {
  // Every machine of the simulator is set, so those outside 01 to 05 are marked absent.
  for (int machine = 0; machine < sim::kMachines; ++machine) {
    const bool present = machine >= kDemoFirstMachine && machine <= kDemoLastMachine;
    simulator.SetPresent(machine, present);
    if (!present) continue;
    simulator.SetStatus(machine, DemoStatusWord(machine));
    for (int r = 0; r < kDemoRegisters; ++r) simulator.SetRegister(machine, r, DemoRegisterValue(machine, r));
  }
}

std::string SimulatedLine::Description() const { return "simulated line (" + DemoMachinesText() + ")"; }

ServedLineStart DemoLine(std::optional<std::string> simPort, std::uint32_t baudRate) {
  return [simPort = std::move(simPort), baudRate](LineObserver observer) -> std::unique_ptr<ServedLine> {
    try {
      return SimulatedLine::Start(simPort, baudRate, std::move(observer));
    } catch (const LineError& error) {
      // Any other failure keeps its problem kind but gains a prefix naming the simulated line.
      if (error.problem() == LineProblem::kNoPseudoTerminal) throw;  // the port pair to name is the user's to give
      throw LineError(error.problem(), std::string("cannot start the simulated line: ") + error.what());
    }
  };
}

sim::Simulator* DemoSimulator(LineSession& session) {
  // Null when the session serves another kind of line or none.
  auto* line = dynamic_cast<SimulatedLine*>(session.servedLine());
  return line ? &line->simulator() : nullptr;
}

std::unique_ptr<SimulatedLine> SimulatedLine::Start(const std::optional<std::string>& simPort,
                                                    std::uint32_t baudRate, LineObserver observer) {
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<SimulatedLine> line(new SimulatedLine());
  std::unique_ptr<sim::Line> end;
  if (simPort) {
    end = sim::OpenSerialDevice(*simPort, baudRate);
    if (!end) throw LineError(LineProblem::kCannotOpen, "cannot open " + *simPort + " to serve the simulated line on");
  } else {
    // The call fills driverSide_, which driverSide() reports for the driver to open.
    end = sim::OpenPseudoTerminal(&line->driverSide_);
    if (!end) {
      throw LineError(LineProblem::kNoPseudoTerminal,
                      "there is no pseudo-terminal for a simulated line here; give the port of the machines, or "
                      "--port COM1 --sim-port COM2 to serve the simulated line on a null-modem pair");
    }
  }
  LoadDemoMachines(line->simulator_);
  // Pacing follows the baud rate given for the line.
  line->simulator_.SetPacing(baudRate);
  if (observer) {
    line->simulator_.SetTraceObserver([observer = std::move(observer)](const sim::TraceEntry& entry) {
      // The simulator receives what the driver sends.
      observer(entry.received, helpers::WallClockOf(entry.when), entry.bytes);
    });
  }
  // The thread starts last, so it serves a fully loaded simulator, and it owns the line end from
  // here on.
  line->thread_ = std::make_unique<sim::SimulatorThread>(line->simulator_, std::move(end));
  return line;
}

}  // namespace hostside
