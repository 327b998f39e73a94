// The request for low latency, over a stand-in for the device's serial
// settings: a pseudo-terminal has none, and no test opens a real device.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "serial/posix_low_latency.h"

namespace {

using namespace serial_platform;

class FakeSerialInfo final : public SerialInfoAccess {
 public:
  // What the device reports; no serial settings when empty.
  std::optional<serial_struct> info;
  bool refusesWrites = false;
  // What was asked of it.
  int writes = 0;

  bool Read(serial_struct& reported) override {
    if (!info) return false;
    reported = *info;
    return true;
  }
  bool Write(const serial_struct& asked) override {
    ++writes;
    if (!info || refusesWrites) return false;
    info = asked;
    return true;
  }
};

// A UART's settings with something in every field the request must keep.
serial_struct Reported(int flags) {
  serial_struct info{};
  info.type = 4;
  info.line = 2;
  info.port = 0x3f8;
  info.irq = 4;
  info.flags = flags;
  info.xmit_fifo_size = 16;
  info.baud_base = 115200;
  info.close_delay = 50;
  info.closing_wait = 3000;
  return info;
}

TEST(LowLatency, IsAskedOfADeviceThatHasSerialSettingsKeepingTheRest) {
  constexpr int kOtherFlags = ASYNC_SKIP_TEST | ASYNC_AUTO_IRQ;
  FakeSerialInfo device;
  device.info = Reported(kOtherFlags);
  AskForLowLatency(device);
  EXPECT_EQ(device.writes, 1);
  const serial_struct expected = Reported(kOtherFlags | ASYNC_LOW_LATENCY);
  EXPECT_EQ(device.info->flags, expected.flags);
  EXPECT_EQ(std::memcmp(&*device.info, &expected, sizeof expected), 0) << "another setting changed";
}

TEST(LowLatency, DeviceIsLeftAsItReportedItWhereNothingIsToBeAskedOrItRefuses) {
  struct Case {
    const char* device;
    std::optional<serial_struct> info;
    bool refusesWrites;
    int expectedWrites;
  };
  const Case cases[] = {
      {"a pseudo-terminal, without serial settings", std::nullopt, false, 0},
      {"a device already at low latency", Reported(ASYNC_LOW_LATENCY | ASYNC_SKIP_TEST), false, 0},
      {"a device that refuses the request", Reported(ASYNC_SKIP_TEST), true, 1},
  };
  for (const Case& c : cases) {
    FakeSerialInfo device;
    device.info = c.info;
    device.refusesWrites = c.refusesWrites;
    AskForLowLatency(device);
    EXPECT_EQ(device.writes, c.expectedWrites) << c.device;
    EXPECT_EQ(device.info.has_value(), c.info.has_value()) << c.device;
    if (c.info) {
      EXPECT_EQ(std::memcmp(&*device.info, &*c.info, sizeof *c.info), 0) << c.device;
    }
  }
}

}  // namespace
