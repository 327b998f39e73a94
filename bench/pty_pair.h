// Pseudo-terminal lines for the benchmarks (never a real serial device).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "serial/pseudo_terminal.h"
#include "sim/simulator.h"

// The driver takes port names of at most 11 characters: a longer device path
// gets a short symbolic link in /tmp, removed again on destruction.
class PortName {
 public:
  explicit PortName(const std::string& devicePath);
  ~PortName();
  PortName(const PortName&) = delete;
  PortName& operator=(const PortName&) = delete;
  const std::string& get() const { return name_; }

 private:
  std::string name_;
  bool linked_ = false;
};

// A raw pseudo-terminal pair: the bench keeps the master, a program under test
// opens the slave by name. The slave is held open so that the line stays up
// while nobody else has it.
class PtyPair {
 public:
  PtyPair();  // throws std::runtime_error when no pair can be had
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;
  int master() const { return ends_.master; }
  const std::string& slaveName() const { return name_->get(); }

 private:
  pseudo_terminal::Pair ends_;
  std::unique_ptr<PortName> name_;
};

// A device opened by path, raw and non-blocking, closed on destruction: the
// pacing relay's end of the simulator's own line.
class OpenedDevice {
 public:
  explicit OpenedDevice(const std::string& devicePath);  // throws when it cannot open it
  ~OpenedDevice();
  OpenedDevice(const OpenedDevice&) = delete;
  OpenedDevice& operator=(const OpenedDevice&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Sets the baud rate a program that opens the pseudo-terminal `devicePath`
// finds it at (19,200, 57,600 or 115,200): a pseudo-terminal carries bytes at
// any pace, the rate is what a port opened without naming one reads back.
void SetLineRate(const std::string& devicePath, std::uint32_t baudRate);

// Called on the simulator's thread with each write it made, as the write returns.
using WriteWatcher =
    std::function<void(std::chrono::steady_clock::time_point written, const std::uint8_t* bytes, std::size_t count)>;

// The simulator answering on a pseudo-terminal of its own, in its own thread,
// unpaced unless told otherwise.
class SimulatorOnPty {
 public:
  SimulatorOnPty();
  // With every byte the simulator sends shown to `watcher` as it leaves.
  explicit SimulatorOnPty(WriteWatcher watcher);
  sim::Simulator& simulator() { return simulator_; }
  // The name the driver opens the other end by (of the pseudo-terminal made here).
  const std::string& portName() const { return name_->get(); }

 private:
  sim::Simulator simulator_;
  std::unique_ptr<PortName> name_;
  std::unique_ptr<sim::SimulatorThread> thread_;
};
