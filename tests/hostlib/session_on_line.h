// A driver session on a line the test serves a simulator on (a
// pseudo-terminal, or COM1-COM2 under Wine): machines 01 and 04 are there,
// the rest stay silent.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "hostlib/driver_session.h"
#include "sim/simulator.h"
#include "support/test_port.h"

class SessionOnLine : public ::testing::Test {
 protected:
  static constexpr int kTimeoutMs = 100;

  void SetUp() override {
    TestPort port = OpenDrainedTestPort();
    ASSERT_TRUE(port.peer) << "no test line";
    for (int machine = 0; machine < sim::kMachines; ++machine) {
      simulator_.SetPresent(machine, machine == 1 || machine == 4);
    }
    simulator_.SetStatus(4, 0x0404);
    simulator_.SetRegister(4, 10, 1234);
    thread_.emplace(simulator_, std::move(port.peer));
    ASSERT_EQ(session_.Start(hostside::StartSettings{port.driverName, kTimeoutMs, hostside::kDefaultLine}), kResultDone);
  }

  const std::uint16_t seven_[1] = {7};
  sim::Simulator simulator_;
  std::optional<sim::SimulatorThread> thread_;
  hostside::DriverSession session_{&KelMain};
};

