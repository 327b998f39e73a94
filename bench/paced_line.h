// A simulated line of machines paced at a baud rate, by one of two pacers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pacing_relay.h"
#include "pty_pair.h"

enum class Pacer {
  kSimulator,  // the simulator paces its replies itself
  kRelay,      // the pacing relay carries both directions to an unpaced simulator
};

const char* PacerName(Pacer pacer);

class PacedLine {
 public:
  PacedLine(Pacer pacer, std::uint32_t baudRate);
  // The name the driver opens; the port is at the pacing rate, which a driver
  // started with a rate of 0 keeps.
  const std::string& portName() const { return near_ ? near_->slaveName() : machines_->portName(); }
  sim::Simulator& simulator() { return machines_->simulator(); }

 private:
  std::unique_ptr<PtyPair> near_;
  std::unique_ptr<SimulatorOnPty> machines_;
  std::unique_ptr<OpenedDevice> far_;  // the relay's end of the simulator's line
  std::unique_ptr<PacingRelay> relay_;  // stops first, before its pairs close
};
