/*
 * Builds a simulated line paced either by the simulator itself or by a relay that carries bytes
 * between a new pseudo-terminal pair and the simulator's own line.
 */
#include "paced_line.h"

const char* PacerName(Pacer pacer) {
  return pacer == Pacer::kSimulator ? "paced by the simulator" : "paced by the relay";
}

PacedLine::PacedLine(Pacer pacer, std::uint32_t baudRate) : machines_(std::make_unique<SimulatorOnPty>()) {
  if (pacer == Pacer::kSimulator) {
    machines_->simulator().SetPacing(baudRate);
  } else {
    near_ = std::make_unique<PtyPair>();
    far_ = std::make_unique<OpenedDevice>(machines_->portName());
    relay_ = std::make_unique<PacingRelay>(near_->master(), far_->fd(), baudRate);
  }
  // Sets the rate on whichever port the driver will open, so a driver started with a rate of 0
  // reads this rate back.
  SetLineRate(portName(), baudRate);
}
