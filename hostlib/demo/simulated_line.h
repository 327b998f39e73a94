// The demo line programs talk to when no port is given: simulated machines
// 01 to 05 with register contents, served in the background on a
// pseudo-terminal (Linux) or on the second port of a null-modem pair. A
// layer above the host library's core, so that only programs that offer the
// demo line carry the simulator.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "hostlib/line_session.h"
#include "hostlib/served_line.h"
#include "sim/simulator.h"

namespace hostside {

inline constexpr int kDemoFirstMachine = 1;
inline constexpr int kDemoLastMachine = 5;
inline constexpr int kDemoRegisters = 1000;  // registers 0000 to 0999 hold values

// Register r of demo machine m holds m*1000 + r, except the last register of
// each block of ten, which holds -(m*100 + r) so that signed values show too.
std::uint16_t DemoRegisterValue(int machine, int registerNumber);
std::uint16_t DemoStatusWord(int machine);
// "machines 01-05"
std::string DemoMachinesText();
void LoadDemoMachines(sim::Simulator& simulator);

class SimulatedLine final : public ServedLine {
 public:
  // Serves on `simPort` when given, else on a new pseudo-terminal, showing
  // every frame to `observer` when it is given. LineError: kCannotOpen when
  // `simPort` cannot be opened, kNoPseudoTerminal where there are none.
  static std::unique_ptr<SimulatedLine> Start(const std::optional<std::string>& simPort, std::uint32_t baudRate,
                                              LineObserver observer = {});

  sim::Simulator& simulator() { return simulator_; }
  const std::string& driverSide() const override { return driverSide_; }
  std::string Description() const override;

 private:
  SimulatedLine() = default;

  sim::Simulator simulator_;
  std::unique_ptr<sim::SimulatorThread> thread_;
  std::string driverSide_;
};

// The demo line for a session, served on `simPort` when given.
ServedLineStart DemoLine(std::optional<std::string> simPort, std::uint32_t baudRate);

// The simulated machines of `session`'s demo line; null on any other line.
sim::Simulator* DemoSimulator(LineSession& session);

}  // namespace hostside
