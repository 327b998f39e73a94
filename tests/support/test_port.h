// Serial lines for tests: the driver opens `driverName`, the test (or a
// simulator) holds `peer`, the other end of the same line.
//   Linux: a pseudo-terminal pair made for the test.
//   Windows under Wine: COM1<->COM2 (pair 0) or COM3<->COM4 (pair 1), which
//   the test runner joins back to back.
#pragma once

#include <memory>
#include <string>

#include "sim/line.h"

struct TestPort {
  std::string driverName;  // at most 11 characters
  std::unique_ptr<sim::Line> peer;
};

TestPort OpenTestPort(int pair = 0);
// A test port whose peer holds nothing from before: a port that outlives a
// test (the Wine runner's COM ports) may still hold an earlier test's
// requests, which are not this test's to answer.
TestPort OpenDrainedTestPort(int pair = 0);
// Reads and drops what a line holds until it stays quiet.
void DrainLine(sim::Line& line);
// Drops what the driver's end of `port` holds from an earlier test (nothing
// for a pseudo-terminal made for this test).
void DrainDriverEnd(const TestPort& port);

// Leaves the driver's end of `port` with XON/XOFF flow control on both ways,
// as another program may have left a port, before the driver opens it.
void LeaveXonXoffOn(const TestPort& port);
// Writes from the driver's end of `port` until the line takes no more, as if
// the far end had stopped reading or flow control held the output for good.
void FillDriverEnd(const TestPort& port);
// The sizes of the writes that fill a line, largest first.
inline constexpr unsigned kFillChunkSizes[] = {4096, 256, 16, 1};

// A name no device answers to, on every platform.
inline constexpr char kMissingPortName[] = "NO_SUCH_99";

// Whether a port that is open refuses a second open (Wine's ports do not).
bool PortsAreExclusive();
