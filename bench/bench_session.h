// The benchmarks' use of the session library: the driver linked in, started
// 8N1 at 19,200 baud on an unpaced line (the simulator answers at once) or at
// the pacing rate on a paced one, and the reads and writes each figure times.
#pragma once

#include <cstdint>
#include <string>

#include "hostlib/driver_session.h"

inline bool StartAt19200(hostside::DriverSession& host, const std::string& portName, int timeoutMs) {
  return host.Start(hostside::StartSettings{portName, timeoutMs, hostside::kDefaultLine}) == kResultDone;
}

// On a paced line: a rate of 0 keeps the one the bench gave the port, the
// pacing rate, which the host's 16 bits cannot name at 115,200 baud. The
// driver's reads wait out the wire at that rate.
inline bool StartAtLineRate(hostside::DriverSession& host, const std::string& portName, int timeoutMs) {
  return host.Start(hostside::StartSettings{portName, timeoutMs, hostside::LineParameters{0, 8, 0, 0}}) == kResultDone;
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
