// What every backend of the serial library must do, checked on a real line:
// natively a pseudo-terminal pair, under Wine COM1 joined to COM2.
#include <chrono>
#include <climits>
#include <future>

#include "serial/port_fixture.h"

namespace {

using SerialContract = LineTest;

// Every byte value, so that no character is taken for line control.
const Bytes kAllByteValues = Pattern(256);

// The peer must report the line that a default open sets up: 19200 baud, 8 data bits, and zero in
// both framing fields.
TEST_F(SerialContract, ConfiguredPortCarriesEveryByteValueBothWaysAndClosesOnce) {
  ASSERT_EQ(Open(), kSerialOk);
  ASSERT_NE(port_, kSerialNoHandle);
  EXPECT_EQ(peer_->LineOf(port_), (ObservedLine{19200, 8, 0, 0}));

  std::uint32_t written = 0;
  // 256 bytes cover the whole of kAllByteValues, so every byte value 0x00 to 0xFF crosses the line
  // in one write.
  EXPECT_EQ(SerialWrite(port_, kAllByteValues.data(), 256, &written), kSerialOk);
  EXPECT_EQ(written, 256u);
  EXPECT_EQ(peer_->Receive(256, 5000), kAllByteValues);
  // A null count pointer is accepted. The first four bytes of the same pattern must arrive as
  // Pattern(4).
  EXPECT_EQ(SerialWrite(port_, kAllByteValues.data(), 4, nullptr), kSerialOk);
  EXPECT_EQ(peer_->Receive(4, 5000), Pattern(4));

  ASSERT_TRUE(peer_->Send(kAllByteValues));
  EXPECT_EQ(ReadExactly(256), kAllByteValues);
  ASSERT_TRUE(peer_->Send(Pattern(4, 9)));
  Bytes withoutCount(4);
  // Reading with no count pointer still fills the buffer, as the comparison on the next line
  // checks.
  EXPECT_EQ(SerialRead(port_, withoutCount.data(), 4, nullptr), kSerialOk);
  EXPECT_EQ(withoutCount, Pattern(4, 9));

  // The handle is copied before Close() so the same value can be closed a second time.
  const SerialHandle closed = port_;
  EXPECT_EQ(Close(), kSerialOk);
  // Closing an already closed handle reports kSerialIoFailed rather than success.
  EXPECT_EQ(SerialClose(closed), kSerialIoFailed);
}

// 0x13 (XOFF) and 0x11 (XON) are data like any other byte: taken for flow
// control, one would vanish from a reply and the other stop the output.
TEST_F(SerialContract, ConfiguredPortSwitchesOffXonXoffThatTheDeviceWasLeftWith) {
  // The peer leaves XON/XOFF switched on before the port opens, so only a configured open can
  // switch it off.
  peer_->LeaveXonXoffOn();
  ASSERT_EQ(Open(), kSerialOk);
  const Bytes flowBytes{0x13, 0x41, 0x11, 0x13, 0x42};
  ASSERT_TRUE(peer_->Send(flowBytes));
  EXPECT_EQ(ReadExactly(5), flowBytes);
  EXPECT_EQ(SerialWrite(port_, flowBytes.data(), 5, nullptr), kSerialOk);
  // If XON/XOFF had been left on, the 0x13 just received would hold back this output and Receive
  // would return short.
  EXPECT_EQ(peer_->Receive(5, 5000), flowBytes) << "output stopped by the XOFF received";
}

// A peer that takes nothing (flow control that never lets go, a full line)
// holds a write only for its bytes' time on the wire plus one second.
TEST_F(SerialContract, WriteTheLineDoesNotTakeGivesUpWithinItsBoundAndTheNextGoesThrough) {
  // At 57600 baud each byte is rounded up to 1 ms, so a 256-byte write is bounded at 256 ms plus
  // 1000 ms, which is 1.256 s.
  ASSERT_EQ(Open(LineSettings{57600, 8, 0, 0}), kSerialOk);
  const Bytes chunk(256, 0x55);
  // 4096 chunks of 256 bytes make 1,048,576 bytes. The loop ends at the first write that does not
  // answer kSerialOk.
  constexpr int kMostChunks = 4096;  // 1 MiB, far more than any line buffers
  int result = kSerialOk;
  std::uint32_t written = 0;
  long long givingUpMs = 0;
  for (int chunks = 0; chunks < kMostChunks && result == kSerialOk; ++chunks) {
    const Stopwatch stopwatch;
    result = SerialWrite(port_, chunk.data(), 256, &written);
    givingUpMs = stopwatch.ElapsedMs();
  }
  ASSERT_NE(result, kSerialOk) << "the line took 1 MiB without anyone reading";
  // The write that gave up reports a partial count below its 256 bytes.
  EXPECT_LT(written, 256u);
  // The 900 ms lower limit leaves slack under the 1256 ms bound; 10 s catches a write that never
  // gives up.
  EXPECT_GE(givingUpMs, 900) << "the write gave up before its bound of 1.256 s";
  EXPECT_LT(givingUpMs, 10000);

  // The peer drains until a 300 ms receive comes back empty, so that the line has room for the
  // next write.
  while (!peer_->Receive(65536, 300).empty()) {
  }
  const Bytes message = Pattern(36, 0x20);
  EXPECT_EQ(SerialWrite(port_, message.data(), 36, &written), kSerialOk);
  EXPECT_EQ(peer_->Receive(36, 5000), message);
}

// Only framings a pseudo-terminal carries: 8 data bits without parity.
TEST_F(SerialContract, ConfiguredOpenAppliesTheLowBytesOfEachLineSetting) {
  struct Case {
    LineSettings line;
    ObservedLine expected;
  };
  // Only the low byte of each field counts. 0x0108 keeps 8, 0x0102 keeps 2 and 0x0100 keeps 0, and
  // every 0xFF high byte is dropped. In the expected values, a stop-bits setting of 2 shows up in
  // the fourth field.
  const Case cases[] = {
      {{9600, 0x0108, 0x0102, 0x0100}, {9600, 8, 0, 2}},
      {{1200, 8, 0, 0}, {1200, 8, 0, 0}},
      {{57600, 8, 2, 0}, {57600, 8, 0, 2}},
      {{38400, 0xFF08, 0xFF00, 0xFF00}, {38400, 8, 0, 0}},
  };
  for (const Case& c : cases) {
    // Each case opens with option flags 0x0004 and is closed again before the next case.
    ASSERT_EQ(Open(c.line, 0x0004), kSerialOk) << c.line.baudRate;
    EXPECT_EQ(peer_->LineOf(port_), c.expected) << c.line.baudRate;
    EXPECT_EQ(Close(), kSerialOk);
  }
}

TEST_F(SerialContract, RateZeroKeepsTheDevicesRateAndAppliesTheFraming) {
  // The first open leaves the device at 38400 baud, and the close does not reset it.
  ASSERT_EQ(Open(LineSettings{38400, 8, 2, 0}), kSerialOk);
  ASSERT_EQ(Close(), kSerialOk);
  // Rate 0 keeps the 38400 baud left on the device, yet the framing is still applied: stop bits go
  // from 2 back to 0.
  ASSERT_EQ(Open(LineSettings{0, 8, 0, 0}), kSerialOk);
  EXPECT_EQ(peer_->LineOf(port_), (ObservedLine{38400, 8, 0, 0}));
}

TEST_F(SerialContract, OptionFlagsZeroLeaveTheFramingAsTheDeviceHadIt) {
  // This open leaves 9600 baud with stop bits 2 on the device for the unconfigured open that
  // follows.
  ASSERT_EQ(Open(LineSettings{9600, 8, 2, 0}), kSerialOk);
  ASSERT_EQ(Close(), kSerialOk);
  // Settings the device would refuse show that nothing is applied.
  ASSERT_EQ(Open(LineSettings{19200, 9, 3, 7}, 0), kSerialOk);
  // The result equals what the first open left, so none of 19200, 9, 3 or 7 was applied.
  EXPECT_EQ(peer_->LineOf(port_), (ObservedLine{9600, 8, 0, 2}));
}

TEST_F(SerialContract, RefusedStateClosesThePortSoThatItOpensAgainAtOnce) {
  // The cases are 9 data bits, parity 7 and stop bits 3, each refused on its own while the other
  // fields are valid.
  const LineSettings refused[] = {{19200, 9, 0, 0}, {19200, 8, 0, 7}, {19200, 8, 3, 0}};
  for (const LineSettings& line : refused) {
    EXPECT_EQ(Open(line), kSerialStateRefused)
        << "data bits " << line.dataBits << ", stop bits " << line.stopBits << ", parity " << line.parity;
    // A default open succeeding at once shows that the refused open released the port.
    ASSERT_EQ(Open(), kSerialOk);
    EXPECT_EQ(Close(), kSerialOk);
  }
}

TEST_F(SerialContract, NullDeviceOpensWithoutConfiguringButOnlyUnderItsExactName) {
  const LineSettings refused{0, 9, 3, 7};
  SerialHandle nullDevice = kSerialNoHandle;
  // "NUL" accepts settings the contract otherwise refuses, and a 256-byte write to it reports
  // every byte as written.
  ASSERT_EQ(SerialOpen("NUL", &refused, kStartupOptions, &nullDevice), kSerialOk);
  std::uint32_t written = 0;
  EXPECT_EQ(SerialWrite(nullDevice, kAllByteValues.data(), 256, &written), kSerialOk);
  EXPECT_EQ(written, 256u);
  EXPECT_EQ(SerialClose(nullDevice), kSerialOk);

  SerialHandle lowerCase = kSerialNoHandle;
  // The lower-case name goes through the ordinary configured path, so its result is the platform's
  // kLowerCaseNulOpenResult.
  EXPECT_EQ(SerialOpen("nul", &kEightNoneOne, kStartupOptions, &lowerCase), kLowerCaseNulOpenResult);
}

TEST_F(SerialContract, FailedOpenLeavesTheNoHandleValue) {
  // The handle starts at 1234, so the check below shows that a failed open overwrites it.
  SerialHandle handle = 1234;
  EXPECT_EQ(SerialOpen("torva-no-such-port", &kEightNoneOne, kStartupOptions, &handle), kSerialOpenFailed);
  EXPECT_EQ(handle, kSerialNoHandle);
}

TEST_F(SerialContract, ReadOfNothingFailsWithCountZeroWhenTheTimeoutPasses) {
  ASSERT_EQ(Open(), kSerialOk);
  // Read time-outs are set in units of 10 ms, so 20 units wait 200 ms for each request.
  SerialSetReadTimeout(port_, 20);
  Bytes buffer(34);
  std::int32_t gathered = -1;
  const Stopwatch stopwatch;
  EXPECT_EQ(SerialRead(port_, buffer.data(), 34, &gathered), kSerialIoFailed);
  EXPECT_EQ(gathered, 0);
  // A lower limit of 150 ms leaves slack under the one 200 ms request that receives nothing.
  EXPECT_GE(stopwatch.ElapsedMs(), 150);
  EXPECT_LT(stopwatch.ElapsedMs(), 5000);
}

TEST_F(SerialContract, ReadGoesOnAcrossTimeoutsWhileBytesKeepComing) {
  ASSERT_EQ(Open(), kSerialOk);
  SerialSetReadTimeout(port_, 20);
  const Bytes message = Pattern(34, 0x40);
  // The first 20 bytes are waiting before the read starts; the remaining 14 follow 300 ms later.
  ASSERT_TRUE(peer_->Send(Bytes(message.begin(), message.begin() + 20)));
  // The rest comes after the first request's 200 ms have passed.
  std::future<Bytes> reading = StartReading(34);
  SendWhileReading(reading, std::chrono::milliseconds(300), Bytes(message.begin() + 20, message.end()));
  EXPECT_EQ(reading.get(), message);
}

// Only 10 of the 34 requested bytes ever arrive.
TEST_F(SerialContract, ReadThatStopsShortKeepsWhatItGathered) {
  ASSERT_EQ(Open(), kSerialOk);
  SerialSetReadTimeout(port_, 20);
  ASSERT_TRUE(peer_->Send(Pattern(10, 0x80)));
  Bytes buffer(34, 0);
  std::int32_t gathered = -1;
  // The read fails, but the count and the buffer keep the 10 bytes it did get.
  EXPECT_EQ(SerialRead(port_, buffer.data(), 34, &gathered), kSerialIoFailed);
  ASSERT_EQ(gathered, 10);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 10), Pattern(10, 0x80));
}

TEST_F(SerialContract, ReadCountsOfZeroOrOutsideTheRangeFailWithoutTakingAByte) {
  ASSERT_EQ(Open(), kSerialOk);
  SerialSetReadTimeout(port_, 20);
  ASSERT_TRUE(peer_->Send(Pattern(3, 0xF0)));
  Bytes buffer(8);
  // 0 and the negative counts lie below the accepted range, and 65536 and INT_MAX lie above it.
  // Each resets `gathered` from 99 to 0.
  for (std::int32_t count : {0, -1, INT_MIN, 65536, INT_MAX}) {
    std::int32_t gathered = 99;
    EXPECT_EQ(SerialRead(port_, buffer.data(), count, &gathered), kSerialIoFailed) << count;
    EXPECT_EQ(gathered, 0) << count;
  }
  // The three bytes sent earlier are still waiting, so none of the refused reads consumed input.
  EXPECT_EQ(ReadExactly(3), Pattern(3, 0xF0));
}

TEST_F(SerialContract, LargestReadCountIsAccepted) {
  ASSERT_EQ(Open(), kSerialOk);
  SerialSetReadTimeout(port_, 20);
  ASSERT_TRUE(peer_->Send(Pattern(5)));
  Bytes buffer(65535);
  std::int32_t gathered = -1;
  // 65535 is the largest count accepted. The read fails only because just 5 bytes come, and
  // `gathered` shows they were taken.
  EXPECT_EQ(SerialRead(port_, buffer.data(), 65535, &gathered), kSerialIoFailed);
  EXPECT_EQ(gathered, 5);
}

TEST_F(SerialContract, SetReadTimeoutReturnsTheOldValueAndRefusesNonPositiveOnes) {
  ASSERT_EQ(Open(), kSerialOk);
  // The call answers the previous time-out in 10 ms units: 100 units is the 1000 ms the open
  // started with.
  EXPECT_EQ(SerialSetReadTimeout(port_, 7), 100) << "SerialOpen starts with 1000 ms";
  EXPECT_EQ(SerialSetReadTimeout(port_, 7), 7);
  // Zero and negative values answer 0 and must leave the 7 units in force.
  for (std::int32_t refused : {0, -1, -7, INT_MIN}) {
    EXPECT_EQ(SerialSetReadTimeout(port_, refused), 0) << refused;
  }
  EXPECT_EQ(SerialSetReadTimeout(port_, 7), 7) << "a refused value changed the time-out";

  Bytes buffer(1);
  const Stopwatch stopwatch;
  EXPECT_EQ(SerialRead(port_, buffer.data(), 1, nullptr), kSerialIoFailed);
  // 7 units is 70 ms; a 700 ms limit would still catch a refused value that had changed the
  // time-out.
  EXPECT_LT(stopwatch.ElapsedMs(), 700) << "70 ms are not in force";
}

TEST_F(SerialContract, HugeTimeoutsAreCappedInsteadOfWrappingRound) {
  ASSERT_EQ(Open(), kSerialOk);
  // 429,496,730 x 10 ms is 4 ms past 2^32 ms.
  EXPECT_EQ(SerialSetReadTimeout(port_, 429496730), 100);
  // 429496730 was capped to 429496729 units (4,294,967,290 ms, still below 2^32 ms), and INT_MAX
  // answers that stored cap.
  EXPECT_EQ(SerialSetReadTimeout(port_, INT_MAX), 429496729);
  EXPECT_EQ(SerialSetReadTimeout(port_, 7), 429496729);
}

TEST_F(SerialContract, PurgeWithNothingPendingSucceedsAndKeepsTheTimeout) {
  ASSERT_EQ(Open(), kSerialOk);
  SerialSetReadTimeout(port_, 25);
  // Purging with nothing waiting answers kSerialOk, and the check on the next line shows the
  // 25-unit time-out is unchanged.
  EXPECT_EQ(SerialPurge(port_), kSerialOk);
  EXPECT_EQ(SerialSetReadTimeout(port_, 25), 25);
  ASSERT_TRUE(peer_->Send(Pattern(4, 0x30)));
  // Data sent after the purge is read normally.
  EXPECT_EQ(ReadExactly(4), Pattern(4, 0x30));
}

TEST_F(SerialContract, FailedWriteAnswersSevenAndLeavesTheCountAlone) {
  ASSERT_EQ(Open(), kSerialOk);
  const SerialHandle closed = port_;
  ASSERT_EQ(Close(), kSerialOk);
  // The sentinel 0xC0FFEE shows whether the failing write touches the count.
  std::uint32_t written = 0xC0FFEE;
  EXPECT_EQ(SerialWrite(closed, kAllByteValues.data(), 16, &written), kSerialIoFailed);
  EXPECT_EQ(written, 0xC0FFEEu);
}

TEST_F(SerialContract, EmptyWriteSucceedsWithCountZero) {
  ASSERT_EQ(Open(), kSerialOk);
  std::uint32_t written = 77;
  // Zero bytes succeed, and `written` is overwritten from 77 to 0.
  EXPECT_EQ(SerialWrite(port_, kAllByteValues.data(), 0, &written), kSerialOk);
  EXPECT_EQ(written, 0u);
}

TEST_F(SerialContract, BreakAndDelayWaitTheirTimeAndAnswerZeroEvenWhenRefused) {
  ASSERT_EQ(Open(), kSerialOk);
  const Stopwatch stopwatch;
  // Each call waits its time: 60 ms of break, checked at 50 to allow slack, then 30 ms more for at
  // least 80 in total.
  EXPECT_EQ(SerialSendBreak(60, port_), kSerialOk);
  EXPECT_GE(stopwatch.ElapsedMs(), 50);
  EXPECT_EQ(SerialDelay(30), kSerialOk);
  EXPECT_GE(stopwatch.ElapsedMs(), 80);

  ASSERT_TRUE(peer_->Send(Pattern(3)));
  EXPECT_EQ(ReadExactly(3), Pattern(3)) << "the line no longer works after a break";

  const SerialHandle closed = port_;
  ASSERT_EQ(Close(), kSerialOk);
  // A break on a closed handle still answers kSerialOk.
  EXPECT_EQ(SerialSendBreak(1, closed), kSerialOk);
}

}  // namespace
