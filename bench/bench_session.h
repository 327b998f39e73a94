// The benchmarks' use of the session library: the driver linked in, started
// at 19,200 baud 8N1 (a pseudo-terminal ignores the rate: the far end paces
// the bytes), and the reads and writes each figure times.
#pragma once

#include <cstdint>
#include <string>

#include "session/driver_session.h"

inline bool StartAt19200(hostside::DriverSession& host, const std::string& portName, int timeoutMs) {
  return host.Start(hostside::StartSettings{portName, timeoutMs, LineSettings{19200, 8, 0, 0}}) == kResultDone;
}

inline bool ReadInto(hostside::DriverSession& host, int machine, int firstRegister, hostside::RegisterBlock& values) {
  const hostside::BlockRead read = host.ReadBlock(machine, firstRegister);
  values = read.values;
  return read.outcome == hostside::Outcome::kDone;
}

inline bool WriteOne(hostside::DriverSession& host, int machine, int registerNumber, std::uint16_t value) {
  return host.WriteRegisters(machine, registerNumber, std::span<const std::uint16_t>(&value, 1)).outcome ==
         hostside::Outcome::kDone;
}
