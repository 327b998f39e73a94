// A host's line to the simulator with a tap on it: the host's port and the
// simulator's are two pseudo-terminals joined by a relay, which copies every
// byte of either direction, in the order it crossed, onto a third
// pseudo-terminal, the tap, for a listener to open. The tap's terminal starts
// as a fresh one does (echoing, cooked), so that a listener that leaves it
// so, or writes, is seen on the tap's other end.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serial/pseudo_terminal.h"
#include "sim/simulator.h"

class TappedLine {
 public:
  // Serves `simulator` behind the relay until destroyed.
  explicit TappedLine(sim::Simulator& simulator);
  ~TappedLine();
  TappedLine(const TappedLine&) = delete;
  TappedLine& operator=(const TappedLine&) = delete;

  // The port the host's driver opens (at most 11 characters).
  const std::string& hostPort() const { return hostPort_; }
  // The port a listener opens.
  const std::string& tapPort() const { return tapPort_; }

  // Waits until a listener has set the tap's terminal up (echo off), at most
  // `limitMs`; whether it did.
  bool AwaitListener(int limitMs) const;
  // The tap's terminal flags, as the listener left them.
  unsigned tapControlFlags() const;
  // What came back from the tap's side: what a listener wrote or echoed.
  std::vector<std::uint8_t> WrittenByListener() const;

 private:
  void Forward(int from, int to);

  std::unique_ptr<sim::SimulatorThread> serving_;
  pseudo_terminal::Pair host_;  // the slave held open, so that the host's port stays up between opens
  int simulatorSide_ = -1;  // the simulator's port, opened by the relay
  int tapMaster_ = -1;
  int tapSlave_ = -1;  // held open: the tap keeps what comes before the listener opens it
  std::string hostPort_;
  std::string tapPort_;
  std::mutex tapMutex_;
  std::atomic<bool> stop_{false};
  std::thread toSimulator_;
  std::thread toHost_;
};
