/*
 * Helpers of LineTest. SetUp connects a peer or skips the test, and Open and Close go through the
 * library while keeping port_ at kSerialNoHandle whenever no port is open. TearDown then closes
 * only a port a test left open. ReadExactly trims its buffer to what SerialRead gathered, and
 * StartReading runs it on a thread of its own, so SendWhileReading can check the read is still
 * waiting before the peer sends.
 */
#include "serial/port_fixture.h"

#include <algorithm>

Bytes Pattern(std::size_t count, std::uint8_t first) {
  Bytes bytes(count);
  // The sum wraps through the cast: Pattern(3, 254) gives 254, 255, 0.
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

void LineTest::SetUp() {
  std::string whyNot;
  peer_ = Connect(&whyNot);
  if (peer_ == nullptr) GTEST_SKIP() << whyNot;
}

void LineTest::TearDown() {
  if (port_ != kSerialNoHandle) Close();
}

std::unique_ptr<LinePeer> LineTest::Connect(std::string* whyNot) { return ConnectLinePeer(whyNot); }

int LineTest::Open(const LineSettings& line, std::uint16_t options) {
  const int result = SerialOpen(peer_->PortName().c_str(), &line, options, &port_);
  if (result != kSerialOk) port_ = kSerialNoHandle;
  return result;
}

int LineTest::Close() {
  const int result = SerialClose(port_);
  port_ = kSerialNoHandle;
  return result;
}

Bytes LineTest::ReadExactly(std::int32_t count) {
  Bytes bytes(static_cast<std::size_t>(count));
  std::int32_t gathered = -1;
  EXPECT_EQ(SerialRead(port_, bytes.data(), count, &gathered), kSerialOk);
  // gathered starts at -1, so a call that never sets it yields an empty result, not a huge size.
  bytes.resize(static_cast<std::size_t>(std::max(gathered, 0)));
  return bytes;
}

std::future<Bytes> LineTest::StartReading(std::int32_t count) {
  return std::async(std::launch::async, [this, count] { return ReadExactly(count); });
}

void LineTest::SendWhileReading(const std::future<Bytes>& reading, std::chrono::milliseconds wait,
                                const Bytes& bytes) {
  EXPECT_EQ(reading.wait_for(wait), std::future_status::timeout) << "the read returned before the bytes came";
  EXPECT_TRUE(peer_->Send(bytes));
}
