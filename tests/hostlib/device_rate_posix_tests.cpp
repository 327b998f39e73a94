// Lines faster than the driver's 16-bit rate: the host sets the device to the
// rate before the driver opens it, and the driver keeps it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "hostlib/driver_session.h"
#include "serial/pseudo_terminal.h"

namespace {

using hostside::LineParameters;

struct PtyPair {
  PtyPair() { ok = pseudo_terminal::OpenRaw(ends); }
  ~PtyPair() { pseudo_terminal::Close(ends); }
  // The master reads the terminal's settings, which the driver's side set.
  std::uint32_t Rate() const { return pseudo_terminal::Rate(ends.master); }
  bool ok;
  pseudo_terminal::Pair ends;
};

TEST(DeviceRate, ARateBeyondSixteenBitsIsSetOnTheDeviceAndKeptByTheDriver) {
  for (const std::uint32_t baud : {115200u, 230400u, 921600u, 250000u, 57600u}) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok);
    hostside::DriverSession session(&KelMain);
    ASSERT_EQ(session.Start(hostside::StartSettings{pty.ends.path, 100, LineParameters{baud, 8, 0, 0}}), kResultDone)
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
