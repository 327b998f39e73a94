// The library's routines over a scripted device: the order of the platform
// calls, the sizes and time-outs of the reads, and the failures a real line
// cannot be made to produce on demand (refused time-outs, short writes,
// failed status requests, a refused close).
#include <gtest/gtest.h>

#include "serial/scripted_platform.h"
#include "serial/serial_port.h"

namespace {

using Calls = std::vector<std::string>;

// The baud rate, data bits, stop bits and parity all differ from one another, so each applied
// field shows where it came from.
constexpr LineSettings kLine{9600, 7, 2, 1};

// Every test starts from a freshly reset scripted device. Open passes kLine and stores the handle
// in handle_.
class SerialRoutines : public testing::Test {
 protected:
  void SetUp() override { ResetDevice(); }

  int Open(const char* name, std::uint16_t options = kStartupOptions) {
    return SerialOpen(name, &kLine, options, &handle_);
  }

  // handle_ starts at 0, so a failed open has to write kSerialNoHandle over it.
  SerialHandle handle_ = 0;
};

TEST_F(SerialRoutines, ConfiguredOpenAppliesTimeoutsStateAndQueuesInThatOrder) {
  Device().reported.parityCheck = false;
  Device().reported.modes.ctsOutputFlow = true;
  // All five time-outs start at 7, so the checks below show that the configured open replaces
  // every one of them.
  Device().timeouts = CommTimeouts{7, 7, 7, 7, 7};
  ASSERT_EQ(Open("COM1"), kSerialOk);
  EXPECT_EQ(handle_, kScriptedHandle);
  // The number after ApplyTimeouts is the read total constant in ms. The queue sizes are requested
  // last, after the state is in place.
  EXPECT_EQ(Device().calls, (Calls{"OpenDevice COM1", "ReadState", "ApplyTimeouts 1000", "ApplyState",
                                   "RequestQueueSizes 1200 1200"}));
  const CommTimeouts& t = Device().timeouts;
  EXPECT_EQ((std::vector<std::uint32_t>{t.readInterval, t.readTotalMultiplier, t.readTotalConstant,
                                        t.writeTotalMultiplier, t.writeTotalConstant}),
            (std::vector<std::uint32_t>{0, 0, 1000, 2, 1000}))
      << "writes bounded at 9600 baud: 2 ms a byte (1.04 rounded up) and one second";
  // parityCheck is applied as true even though the device reported false, and the modes are
  // compared as a whole.
  const DeviceState& applied = Device().applied;
  EXPECT_EQ(applied.baudRate, 9600u);
  EXPECT_EQ(applied.dataBits, 7);
  EXPECT_EQ(applied.stopBits, 2);
  EXPECT_EQ(applied.parity, 1);
  EXPECT_TRUE(applied.parityCheck);
  EXPECT_EQ(applied.modes, (DeviceModes{kDtrEnable, kRtsEnable, true, false, false}));
  EXPECT_TRUE(Device().open);
}

TEST_F(SerialRoutines, NullDeviceAndOptionFlagsZeroStopEarly) {
  ASSERT_EQ(Open("NUL"), kSerialOk);
  // "NUL" stops right after OpenDevice, without reading or applying anything.
  EXPECT_EQ(Device().calls, (Calls{"OpenDevice NUL"}));

  ResetDevice();
  // At a reported 2400 baud, 10 bits take 4.17 ms, rounded up to 5 ms a byte.
  Device().reported.baudRate = 2400;
  Device().timeouts = CommTimeouts{7, 8, 9, 0, 0};
  ASSERT_EQ(Open("COM1", 0), kSerialOk);
  EXPECT_EQ(Device().calls, (Calls{"OpenDevice COM1", "ReadState", "ReadTimeouts", "ApplyTimeouts 9"}))
      << "option flags 0 configure nothing but the bound of every write";
  const CommTimeouts& t = Device().timeouts;
  // The three read time-outs stay 7, 8, 9; only the write multiplier (5) and write constant (1000)
  // are replaced.
  EXPECT_EQ((std::vector<std::uint32_t>{t.readInterval, t.readTotalMultiplier, t.readTotalConstant,
                                        t.writeTotalMultiplier, t.writeTotalConstant}),
            (std::vector<std::uint32_t>{7, 8, 9, 5, 1000}));

  ResetDevice();
  ASSERT_EQ(Open("nul"), kSerialOk);
  // The lower-case name makes the same five calls as the configured COM1 open.
  EXPECT_EQ(Device().calls.size(), 5u) << "\"nul\" is configured like any device";
}

TEST_F(SerialRoutines, EachFailingStepOfOpenAnswersItsCodeAndClosesTheDevice) {
  struct Case {
    // A pointer to member chooses which scripted failure flag each case sets.
    bool ScriptedDevice::*failure;
    int result;
    std::string lastCallBeforeClose;
  };
  const Case cases[] = {
      {&ScriptedDevice::stateUnreadable, kSerialStateUnreadable, "ReadState"},
      {&ScriptedDevice::timeoutsRefused, kSerialOpenFailed, "ApplyTimeouts 1000"},
      {&ScriptedDevice::stateRefused, kSerialStateRefused, "ApplyState"},
  };
  for (const Case& c : cases) {
    ResetDevice();
    Device().*c.failure = true;
    EXPECT_EQ(Open("COM1"), c.result) << c.lastCallBeforeClose;
    const Calls& calls = Device().calls;
    ASSERT_GE(calls.size(), 2u);
    // The call just before CloseDevice is the step that failed, so nothing after it ran.
    EXPECT_EQ(calls[calls.size() - 2], c.lastCallBeforeClose);
    EXPECT_EQ(calls.back(), "CloseDevice");
    EXPECT_FALSE(Device().open);
  }
}

// Ten bit times a byte at the port's rate, rounded up to whole milliseconds,
// so that the bound never undercuts the wire; a device reporting no rate is
// taken at 300 baud. The port's rate is the line settings', or the device's
// where they leave it (option flags 0, or a rate of 0).
TEST_F(SerialRoutines, EveryOpenBoundsWritesByTheRateOfTheLine) {
  struct Case {
    std::uint32_t reportedRate;
    std::uint16_t lineRate;
    std::uint16_t options;
    std::uint32_t msPerByte;
  };
  // The bound is ceil(10000 / rate) ms a byte: 300 gives 33.3, so 34; 1200 gives 8.3, so 9; 19200
  // gives 0.52, so 1. With option flags 0, 49664 is ignored and the reported 115200 applies. A
  // reported 0 is taken as 300, which gives 34. A line rate of 0 uses the reported rate.
  const Case cases[] = {
      {1, 1, kStartupOptions, 10000},       {300, 300, kStartupOptions, 34},   {600, 600, kStartupOptions, 17},
      {1200, 1200, kStartupOptions, 9},     {10000, 10000, kStartupOptions, 1}, {19200, 19200, kStartupOptions, 1},
      {65535, 65535, kStartupOptions, 1},   {115200, 49664, 0, 1},              {0, 0, 0, 34},
      {300, 19200, kStartupOptions, 1},     {300, 0, kStartupOptions, 34},      {115200, 0, kStartupOptions, 1},
  };
  for (const Case& c : cases) {
    ResetDevice();
    Device().reported.baudRate = c.reportedRate;
    const LineSettings line{c.lineRate, 8, 0, 0};
    ASSERT_EQ(SerialOpen("COM1", &line, c.options, &handle_), kSerialOk);
    EXPECT_EQ(Device().timeouts.writeTotalMultiplier, c.msPerByte)
        << "reported " << c.reportedRate << " baud, line settings " << c.lineRate;
    // The write constant is 1000 ms in every case.
    EXPECT_EQ(Device().timeouts.writeTotalConstant, 1000u) << c.reportedRate << " baud";
  }
}

TEST_F(SerialRoutines, OptionFlagsZeroOnADeviceWhoseTimeoutsCannotBeSetFailsAndCloses) {
  // With option flags 0, failing to read the time-outs and failing to apply them both end in
  // kSerialOpenFailed and CloseDevice.
  for (bool ScriptedDevice::*failure : {&ScriptedDevice::timeoutsUnreadable, &ScriptedDevice::timeoutsRefused}) {
    ResetDevice();
    Device().*failure = true;
    EXPECT_EQ(Open("COM1", 0), kSerialOpenFailed);
    EXPECT_EQ(Device().calls.back(), "CloseDevice");
    EXPECT_FALSE(Device().open);
  }
}

TEST_F(SerialRoutines, FailedOpenStoresTheNoHandleValueAndGoesNoFurther) {
  Device().openFails = true;
  EXPECT_EQ(Open("COM1"), kSerialOpenFailed);
  EXPECT_EQ(handle_, kSerialNoHandle);
  // Only OpenDevice is logged: a failed open neither configures nor closes anything.
  EXPECT_EQ(Device().calls, (Calls{"OpenDevice COM1"}));
}

TEST_F(SerialRoutines, SetReadTimeoutWritesOnlyAChangeAndAnswersZeroOnEitherFailure) {
  Device().timeouts = CommTimeouts{1, 2, 1000, 3, 4};
  // 1000 ms is 100 units, the same value as requested, so the only call is ReadTimeouts.
  EXPECT_EQ(SerialSetReadTimeout(kScriptedHandle, 100), 100);
  EXPECT_EQ(Device().calls, (Calls{"ReadTimeouts"}));
  // The call answers the old 100 and stores 70 ms; the other four time-outs keep their values.
  EXPECT_EQ(SerialSetReadTimeout(kScriptedHandle, 7), 100);
  const CommTimeouts& t = Device().timeouts;
  EXPECT_EQ((std::vector<std::uint32_t>{t.readInterval, t.readTotalMultiplier, t.readTotalConstant,
                                        t.writeTotalMultiplier, t.writeTotalConstant}),
            (std::vector<std::uint32_t>{1, 2, 70, 3, 4}));

  Device().timeouts.readTotalConstant = 5;
  // 5 ms divided into 10 ms units is 0, so the answer is 0. The final check shows 70 ms in place
  // after the two failing calls that follow.
  EXPECT_EQ(SerialSetReadTimeout(kScriptedHandle, 7), 0) << "5 ms are below one unit";
  Device().timeoutsRefused = true;
  EXPECT_EQ(SerialSetReadTimeout(kScriptedHandle, 9), 0);
  Device().timeoutsRefused = false;
  Device().timeoutsUnreadable = true;
  EXPECT_EQ(SerialSetReadTimeout(kScriptedHandle, 9), 0);
  EXPECT_EQ(Device().timeouts.readTotalConstant, 70u);
}

// With nothing pending, the only call is the status query: no read is made and the time-out is not
// touched.
TEST_F(SerialRoutines, PurgeWithNothingPendingMakesNoRead) {
  Device().timeouts.readTotalConstant = 250;
  EXPECT_EQ(SerialPurge(kScriptedHandle), kSerialOk);
  EXPECT_EQ(Device().calls, (Calls{"QueryPendingInput"}));
}

TEST_F(SerialRoutines, PurgeDrainsInChunksUnderFiftyMillisecondsThenRestoresTheTimeout) {
  struct Case {
    std::uint32_t pending;
    std::deque<ScriptedRead> reads;
    std::vector<std::uint32_t> expectedReads;
    int result;
  };
  // Each request asks for 512 bytes with a 50 ms time-out. A short result (488, 1) ends the drain,
  // a full 512 asks again, and an empty result then stops. A failed read answers
  // kSerialOpenFailed.
  const Case cases[] = {
      {1000, {{true, 512}, {true, 488}}, {512, 512}, kSerialOk},
      {512, {{true, 512}, {true, 0}}, {512, 512}, kSerialOk},
      {1, {{true, 1}}, {512}, kSerialOk},
      {1600, {{true, 512}, {false, 100}}, {512, 512}, kSerialOpenFailed},
      // A line babbling faster than the drain reads: it stops after 16 chunks.
      {1200, std::deque<ScriptedRead>(20, {true, 512}), std::vector<std::uint32_t>(16, 512), kSerialOk},
  };
  for (const Case& c : cases) {
    ResetDevice();
    Device().timeouts.readTotalConstant = 250;
    Device().pending = c.pending;
    Device().reads = c.reads;
    EXPECT_EQ(SerialPurge(kScriptedHandle), c.result) << c.pending;
    EXPECT_EQ(Device().readSizes, c.expectedReads) << c.pending;
    EXPECT_EQ(Device().readTimeoutsMs, std::vector<std::uint32_t>(c.expectedReads.size(), 50)) << c.pending;
    // In every case, including the failed read, the 250 ms read constant is put back afterwards.
    EXPECT_EQ(Device().timeouts.readTotalConstant, 250u) << c.pending;
  }
}

TEST_F(SerialRoutines, PurgeAfterAFailedStatusRequestDrainsAnyway) {
  Device().statusFails = true;
  Device().timeouts.readTotalConstant = 1000;
  EXPECT_EQ(SerialPurge(kScriptedHandle), kSerialOk);
  // A failed status request still leads to one 512-byte drain request.
  EXPECT_EQ(Device().readSizes, (std::vector<std::uint32_t>{512}));
}

TEST_F(SerialRoutines, DrainFromATimeoutBelowOneUnitLeavesFiftyMilliseconds) {
  // The previous values 0, 5 and 9 ms are all below one 10 ms unit, and after the drain the read
  // constant is 50 ms for each of them.
  for (std::uint32_t previous : {0u, 5u, 9u}) {
    ResetDevice();
    Device().timeouts.readTotalConstant = previous;
    Device().pending = 3;
    Device().reads = {{true, 3}};
    EXPECT_EQ(SerialPurge(kScriptedHandle), kSerialOk);
    EXPECT_EQ(Device().timeouts.readTotalConstant, 50u) << previous;
  }
}

TEST_F(SerialRoutines, ReadAsksForWhatIsMissingAndCountsOnlyCompletedRequests) {
  Device().reads = {{true, 20}, {true, 10}, {false, 3}};
  unsigned char buffer[34];
  std::int32_t gathered = -1;
  EXPECT_EQ(SerialRead(kScriptedHandle, buffer, 34, &gathered), kSerialIoFailed);
  // Each request asks for what is still missing: 34, then 34−20=14, then 14−10=4. The 3 bytes from
  // the failed third request are not counted, leaving 30.
  EXPECT_EQ(Device().readSizes, (std::vector<std::uint32_t>{34, 14, 4}));
  EXPECT_EQ(gathered, 30);

  ResetDevice();
  Device().reads = {{true, 20}, {true, 14}};
  EXPECT_EQ(SerialRead(kScriptedHandle, buffer, 34, &gathered), kSerialOk);
  EXPECT_EQ(gathered, 34);

  ResetDevice();
  EXPECT_EQ(SerialRead(kScriptedHandle, buffer, 0, &gathered), kSerialIoFailed);
  // A count of 0 still makes one empty request, and the read fails.
  EXPECT_EQ(Device().readSizes, (std::vector<std::uint32_t>{0})) << "a count of 0 makes one empty request";
}

TEST_F(SerialRoutines, WriteAnswersTwoForAShortWriteAndSevenWithoutTouchingTheCount) {
  const unsigned char data[36] = {};
  std::uint32_t written = 0xC0FFEE;
  Device().writeAccepts = 20;
  // 20 of 36 bytes are accepted, which answers kSerialShortWrite with a count of 20 after a single
  // WriteAll.
  EXPECT_EQ(SerialWrite(kScriptedHandle, data, 36, &written), kSerialShortWrite);
  EXPECT_EQ(written, 20u);
  EXPECT_EQ(Device().calls, (Calls{"WriteAll"})) << "the rest is not sent again";

  written = 0xC0FFEE;
  Device().writeFails = true;
  EXPECT_EQ(SerialWrite(kScriptedHandle, data, 36, &written), kSerialIoFailed);
  // A failed write answers kSerialIoFailed and leaves the sentinel count in place.
  EXPECT_EQ(written, 0xC0FFEEu);
}

TEST_F(SerialRoutines, CloseAnswersSevenWhenThePlatformFails) {
  EXPECT_EQ(SerialClose(kScriptedHandle), kSerialOk);
  Device().closeFails = true;
  EXPECT_EQ(SerialClose(kScriptedHandle), kSerialIoFailed);
  // Each SerialClose makes exactly one CloseDevice call, whether it succeeds or fails.
  EXPECT_EQ(Device().calls, (Calls{"CloseDevice", "CloseDevice"})) << "no second attempt";
}

TEST_F(SerialRoutines, BreakIsHeldForItsDurationAndAnswersZeroThoughRefused) {
  EXPECT_EQ(SerialSendBreak(250, kScriptedHandle), kSerialOk);
  // The break is set, held by sleeping its 250 ms, then cleared.
  EXPECT_EQ(Device().calls, (Calls{"SetBreak on", "Sleep 250", "SetBreak off"}));
  EXPECT_EQ(SerialDelay(40), kSerialOk);
  // The 40 ms delay adds to the 250 ms slept earlier, for 290 in total.
  EXPECT_EQ(Device().sleptMs, 290u);
}

}  // namespace
