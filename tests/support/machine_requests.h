// The machine link's requests as the suites make them through one driver
// instance, and the log line a machine's disabling leaves.
#pragma once

#include <cstdint>
#include <string>

#include "support/driver_instance.h"

inline constexpr int kBlockWords = 10;

inline ResultCode ReadBlock(DriverInstance& driver, int machine, int address, std::uint16_t* block,
                            std::int32_t count = kBlockWords) {
  return driver.Transfer(kOpBlockRead, RegisterSpec(machine, address), count, block);
}

inline ResultCode WriteOne(DriverInstance& driver, int machine, int address, std::uint16_t value) {
  std::uint16_t data[2] = {0, value};
  return driver.Transfer(kOpSingleWrite, RegisterSpec(machine, address), 1, data);
}

// Writes `first`, `first` + 1, ... to the ten registers from `address` on.
inline ResultCode WriteTen(DriverInstance& driver, int machine, int address, std::uint16_t first) {
  std::uint16_t data[kBlockWords];
  for (int i = 0; i < kBlockWords; ++i) data[i] = static_cast<std::uint16_t>(first + i);
  return driver.Transfer(kOpBlockWrite, RegisterSpec(machine, address), kBlockWords, data);
}

// Clears the machine's communication flag, as a host serves it again.
inline ResultCode Enable(DriverInstance& driver, int machine) {
  std::uint16_t zero[2] = {0, 0};
  return driver.Transfer(kOpSingleWrite, CommSpec(machine), 1, zero);
}

inline std::string DisabledLine(int machine) {
  return "TORVA> Machine " + std::to_string(machine) + " not responding, disabling communication to it!";
}
