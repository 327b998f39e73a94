// Flow control on the line, through KelMain against the simulated machines:
// a port left with XON/XOFF on carries replies whose bytes are 0x11 (XON) and
// 0x13 (XOFF) in data, status and checksum, and a line that takes nothing
// ends each request within its attempts' bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/simulator.h"
#include "sim/wire_frame.h"
#include "support/driver_instance.h"
#include "support/host_log_capture.h"
#include "support/machine_requests.h"
#include "support/test_port.h"

namespace {

using Clock = std::chrono::steady_clock;
using Words = std::vector<std::uint16_t>;

constexpr std::uint8_t kXon = 0x11;
constexpr std::uint8_t kXoff = 0x13;
constexpr std::int32_t kTimeoutUnits = 50;  // 500 ms

// The status word, with `high` as its high byte, that makes the checksum of
// `reply` come out as `checksum`: the additive checksum moves with the low byte.
std::uint16_t StatusGiving(std::uint8_t checksum, std::uint8_t high, const char* command, int machine,
                           std::uint16_t block, const Words& words) {
  const auto status = [&](int low) { return static_cast<std::uint16_t>(high << 8 | low); };
  const std::uint8_t withZero = sim::WireChecksum(sim::ReplyFrame(machine, command, block, status(0), words));
  return status(static_cast<std::uint8_t>(checksum - withZero));
}

std::vector<std::uint8_t> ReplyChecksums(const sim::Simulator& simulator) {
  std::vector<std::uint8_t> checksums;
  for (const sim::TraceEntry& entry : simulator.Trace()) {
    if (!entry.received && entry.bytes.size() == 36) checksums.push_back(entry.bytes.back());
  }
  return checksums;
}

TEST(FlowControlLeftOn, RepliesHoldingXonAndXoffBytesDeliverExactlyTheMachinesValues) {
  TestPort port = OpenDrainedTestPort();
  LeaveXonXoffOn(port);

  // Machine 1: two blocks whose read replies end in XON and in XOFF.
  const Words first{0x1311, 0x1113, 0x0011, 0x1300, 0x1111, 0x1313, 0x0013, 0x1100, 0x2211, 0};
  const std::uint16_t status1 = StatusGiving(kXon, kXoff, "PD", 1, 1, first);
  Words second{0x1113, 0x1311, 0x1300, 0x0011, 0x1313, 0x1111, 0x0013, 0x1100, 0x1113, 0x1300};
  const std::uint8_t secondChecksum = sim::WireChecksum(sim::ReplyFrame(1, "PD", 2, status1, second));
  second[9] = static_cast<std::uint16_t>(second[9] + static_cast<std::uint8_t>(kXoff - secondChecksum));
  // Machine 2: the register list reply of a single write ends in XOFF, which
  // would stop the values request behind it; machine 3: a block write's
  // values reply ends in XON.
  const std::uint16_t status2 = StatusGiving(kXoff, kXon, "LS", 2, 0, Words{1});
  const std::uint16_t status3 = StatusGiving(kXon, kXoff, "PS", 3, 0, Words(10, 1));

  sim::Simulator simulator;
  simulator.SetStatus(1, status1);
  simulator.SetStatus(2, status2);
  simulator.SetStatus(3, status3);
  for (int i = 0; i < 10; ++i) {
    simulator.SetRegister(1, i, first[i]);
    simulator.SetRegister(1, 10 + i, second[i]);
  }
  sim::SimulatorThread serving(simulator, std::move(port.peer));
  DriverInstance driver;
  ASSERT_EQ(driver.ColdStart(port.driverName, kTimeoutUnits), 0);

  for (int round = 0; round < 3; ++round) {
    std::uint16_t block[10] = {};
    ASSERT_EQ(ReadBlock(driver, 1, 0, block), 0) << "round " << round;
    EXPECT_EQ(Words(block, block + 10), first);
    ASSERT_EQ(ReadBlock(driver, 1, 10, block), 0) << "round " << round;
    EXPECT_EQ(Words(block, block + 10), second);
  }
  std::uint16_t status[2] = {};
  ASSERT_EQ(driver.Transfer(kOpSingleRead, StatusSpec(1), 1, status), 0);
  EXPECT_EQ(status[1], status1);

  std::uint16_t one[2] = {0, 0x1311};
  ASSERT_EQ(driver.Transfer(kOpSingleWrite, RegisterSpec(2, 5), 1, one), 0);
  std::uint16_t ten[10] = {0x1113, 0x1311, 0x11, 0x13, 0x1111, 0x1313, 0x1100, 0x1300, 0x1213, 0x1112};
  ASSERT_EQ(driver.Transfer(kOpBlockWrite, RegisterSpec(3, 20), 10, ten), 0);
  ASSERT_EQ(driver.Transfer(kOpSingleWrite, RegisterSpec(2, 6), 1, one), 0) << "output stopped by an XOFF";
  EXPECT_EQ(simulator.Register(2, 5), 0x1311);
  EXPECT_EQ(simulator.Register(2, 6), 0x1311);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(simulator.Register(3, 20 + i), ten[i]) << "register " << 20 + i;
  EXPECT_EQ(driver.context().commDisabled[1], 0);

  const std::vector<std::uint8_t> checksums = ReplyChecksums(simulator);
  EXPECT_GE(std::count(checksums.begin(), checksums.end(), kXon), 4) << "the fixture's replies changed";
  EXPECT_GE(std::count(checksums.begin(), checksums.end(), kXoff), 5) << "the fixture's replies changed";
}

// The far end takes nothing, as flow control that never lets go: every
// attempt's write gives up after 36 bytes' wire time and a second.
TEST(FlowControlStuck, RequestEndsWithTwoWithinItsAttemptsAndTheNextAnswersOnceTheLineMoves) {
  TestPort port = OpenDrainedTestPort();
  FillDriverEnd(port);
  DriverInstance driver;
  ASSERT_EQ(driver.ColdStart(port.driverName, kTimeoutUnits), 0);
  ClearLog();

  std::uint16_t block[10] = {0x7777};
  const auto start = Clock::now();
  EXPECT_EQ(ReadBlock(driver, 4, 0, block), 2);
  const auto elapsed = Clock::now() - start;
  // Three attempts of at most 1.036 s of writing and 0.5 s of waiting.
  EXPECT_LT(elapsed, std::chrono::seconds(30));
  EXPECT_GE(elapsed, std::chrono::seconds(2)) << "the line took the requests: the fixture did not fill it";
  EXPECT_EQ(block[0], 0x7777) << "nothing delivered";
  EXPECT_EQ(LoggedTexts(), std::vector<std::string>{DisabledLine(4)});

  sim::Simulator simulator;
  simulator.SetRegister(4, 0, 0x1234);
  sim::SimulatorThread serving(simulator, std::move(port.peer));
  ASSERT_EQ(Enable(driver, 4), 0);
  ASSERT_EQ(ReadBlock(driver, 4, 0, block), 0);
  EXPECT_EQ(block[0], 0x1234);
}

}  // namespace
