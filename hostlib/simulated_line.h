// The simulated line programs talk to when no port is given: machines 01 to
// 05 with register contents, served in the background on a pseudo-terminal
// (Linux) or on the second port of a null-modem pair.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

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

// The bytes of each frame or burst on the line, `fromDriver` or to it.
using LineObserver = std::function<void(bool fromDriver, std::chrono::system_clock::time_point when,
                                        std::span<const std::uint8_t> bytes)>;

class SimulatedLine {
 public:
  // Serves on `simPort` when given, else on a new pseudo-terminal, showing
  // every frame to `observer` when it is given. LineError: kCannotOpen when
  // `simPort` cannot be opened, kNoPseudoTerminal where there are none.
  static std::unique_ptr<SimulatedLine> Start(const std::optional<std::string>& simPort, std::uint32_t baudRate,
                                              LineObserver observer = {});

  sim::Simulator& simulator() { return simulator_; }
  // The pseudo-terminal the driver opens; empty when serving on a named port.
  const std::string& driverSide() const { return driverSide_; }

 private:
  SimulatedLine() = default;

  sim::Simulator simulator_;
  std::unique_ptr<sim::SimulatorThread> thread_;
  std::string driverSide_;
};

}  // namespace hostside
