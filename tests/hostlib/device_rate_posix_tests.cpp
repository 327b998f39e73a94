// Lines faster than the driver's 16-bit rate: the host sets the device to the
// rate before the driver opens it, and the driver keeps it.
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "hostlib/driver_session.h"
#include "serial/posix_baud_rate.h"

namespace {

using hostside::LineParameters;

struct PtyPair {
  PtyPair() { ok = openpty(&master, &slave, name, nullptr, nullptr) == 0; }
  ~PtyPair() {
    if (!ok) return;
    close(master);
    close(slave);
  }
  // The master reads the terminal's settings, which the driver's side set.
  std::uint32_t Rate() const {
    std::uint32_t rate = 0;
    return serial_platform::ReadBaudRate(master, rate) ? rate : 0;
  }
  bool ok;
  int master = -1;
  int slave = -1;
  char name[64] = {};
};

TEST(DeviceRate, ARateBeyondSixteenBitsIsSetOnTheDeviceAndKeptByTheDriver) {
  for (const std::uint32_t baud : {115200u, 230400u, 921600u, 250000u, 57600u}) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok);
    hostside::DriverSession session(&KelMain);
    ASSERT_EQ(session.Start(hostside::StartSettings{pty.name, 100, LineParameters{baud, 8, 0, 0}}), kResultDone)
        << baud;
    EXPECT_EQ(pty.Rate(), baud);
    EXPECT_EQ(session.End(), kResultDone);
  }
}

TEST(DeviceRate, ADeviceThatIsNotThereFailsTheStartWithoutTheDriver) {
  // A path in the temporary folder, never a device of this machine.
  const std::string missing = "/tmp/torva-no-port-" + std::to_string(getpid());
  hostside::DriverSession session(&KelMain);
  EXPECT_EQ(session.Start(hostside::StartSettings{missing, 100, LineParameters{115200, 8, 0, 0}}), kResultFailed);
  EXPECT_TRUE(session.lastLog().empty()) << "the driver was asked to open a port the host could not set up";
}

}  // namespace
