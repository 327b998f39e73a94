// DTR, RTS and the kernel's RS485 mode, over a stand-in for the device's
// requests: a pseudo-terminal has neither modem lines nor RS485.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <optional>

#include "serial/posix_modem_lines.h"

namespace {

using namespace serial_platform;

// Plays the device: an RS485 configuration when present, a bitmask of raised modem lines, and a
// count of RS485 writes. A test thus sees both what the device ends up with and whether it was
// asked.
class FakeModemControl final : public ModemControl {
 public:
  // What the device reports; no RS485 support when empty.
  std::optional<serial_rs485> rs485;
  // TIOCM_DTR and TIOCM_RTS bits as currently raised. Reading them always succeeds.
  int lines = 0;
  // What was asked of it.
  int rs485Writes = 0;

  bool ReadRs485(serial_rs485& config) override {
    if (!rs485) return false;
    config = *rs485;
    return true;
  }
  // Every write is counted, even to a device without RS485, whose state then stays empty.
  void WriteRs485(const serial_rs485& config) override {
    ++rs485Writes;
    if (rs485) rs485 = config;
  }
  bool ReadLines(int& reported) override {
    reported = lines;
    return true;
  }
  // Raises or drops only the bits in `changed`: with TIOCM_RTS raised, SetLines(TIOCM_DTR, true)
  // gives TIOCM_DTR | TIOCM_RTS.
  void SetLines(int changed, bool raised) override { lines = raised ? (lines | changed) : (lines & ~changed); }
};

// The nonzero delays 3 and 5 let a test see that they survive a rewrite of the flags.
serial_rs485 KernelRs485(std::uint32_t flags) {
  serial_rs485 config{};
  config.flags = flags;
  config.delay_rts_before_send = 3;
  config.delay_rts_after_send = 5;
  return config;
}

// Only DTR and RTS matter here, so the flow and sensitivity members are all off.
DeviceModes Modes(std::uint8_t dtr, std::uint8_t rts) { return DeviceModes{dtr, rts, false, false, false}; }

// A board whose UART switches its transceiver's direction in the kernel keeps
// doing so whatever the option flags ask of RTS; only DTR is the driver's.
TEST(ModemLines, KernelDrivenRs485IsKeptAsTheDeviceReportedIt) {
  const std::uint32_t reported = SER_RS485_ENABLED | SER_RS485_RTS_AFTER_SEND;
  for (std::uint8_t rts : {kRtsDisable, kRtsEnable, kRtsHandshake, kRtsToggle}) {
    FakeModemControl device;
    device.rs485 = KernelRs485(reported);
    ApplyModemLines(device, Modes(kDtrEnable, rts));
    // With RS485 already enabled, no mode writes it, and RTS is never raised as a line: only DTR
    // shows.
    EXPECT_EQ(device.rs485Writes, 0) << "rts mode " << int{rts};
    EXPECT_EQ(device.rs485->flags, reported);
    EXPECT_EQ(device.lines, TIOCM_DTR) << "RTS belongs to the kernel; rts mode " << int{rts};
  }
}

TEST(ModemLines, StartupModesRaiseDtrAndRtsWhereTheKernelHasNoRs485) {
  FakeModemControl device;
  // RS485 is present but off (flags 0), so RTS is driven as a plain modem line.
  device.rs485 = KernelRs485(0);
  ApplyModemLines(device, Modes(kDtrEnable, kRtsEnable));
  EXPECT_EQ(device.lines, TIOCM_DTR | TIOCM_RTS);
  EXPECT_EQ(device.rs485Writes, 0);
  EXPECT_EQ(device.rs485->flags, 0u);

  // Same device again: disabling drops both lines that were raised.
  ApplyModemLines(device, Modes(kDtrDisable, kRtsDisable));
  EXPECT_EQ(device.lines, 0);
}

TEST(ModemLines, RtsToggleSwitchesTheKernelsRs485ModeOnKeepingItsDelays) {
  FakeModemControl device;
  device.rs485 = KernelRs485(SER_RS485_RTS_AFTER_SEND);
  // Toggle is the one mode that writes RS485: ENABLED and RTS_ON_SEND replace RTS_AFTER_SEND, and
  // the delays stay as read.
  ApplyModemLines(device, Modes(kDtrDisable, kRtsToggle));
  EXPECT_EQ(device.rs485Writes, 1);
  EXPECT_EQ(device.rs485->flags, std::uint32_t{SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND});
  EXPECT_EQ(device.rs485->delay_rts_before_send, 3u);
  EXPECT_EQ(device.rs485->delay_rts_after_send, 5u);
  EXPECT_EQ(device.lines & TIOCM_RTS, 0) << "RTS is not raised for good";
}

TEST(ModemLines, HandshakeLeavesRtsToTheFlowControl) {
  FakeModemControl device;
  device.lines = TIOCM_RTS;
  // Handshake leaves a raised RTS as the device had it, with DTR raised beside it.
  ApplyModemLines(device, Modes(kDtrEnable, kRtsHandshake));
  EXPECT_EQ(device.lines, TIOCM_DTR | TIOCM_RTS);
  EXPECT_EQ(device.rs485Writes, 0);
}

TEST(ModemLines, ModesAreReadBackAsTheDeviceHasThem) {
  struct Case {
    std::optional<std::uint32_t> rs485Flags;
    int lines;
    bool hardwareFlow;
    DeviceModes expected;
  };
  // Enabled RS485 reads as Toggle even with hardware flow on. Otherwise hardware flow reads as
  // Handshake, and a raised line as Enable. The hardwareFlow argument also comes back as
  // ctsOutputFlow.
  const Case cases[] = {
      {std::nullopt, TIOCM_DTR | TIOCM_RTS, false, {kDtrEnable, kRtsEnable, false, false, false}},
      {0u, 0, false, {kDtrDisable, kRtsDisable, false, false, false}},
      {0u, TIOCM_RTS, true, {kDtrDisable, kRtsHandshake, true, false, false}},
      {std::uint32_t{SER_RS485_ENABLED}, TIOCM_DTR, true, {kDtrEnable, kRtsToggle, true, false, false}},
  };
  for (const Case& c : cases) {
    FakeModemControl device;
    if (c.rs485Flags) device.rs485 = KernelRs485(*c.rs485Flags);
    device.lines = c.lines;
    EXPECT_EQ(ReadModemModes(device, c.hardwareFlow), c.expected) << "lines " << c.lines;
  }
}

}  // namespace
