// Port names the driver can open, from what users give: stable links
// resolved, a missing device told apart from a name too long.
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "hostlib/port_names.h"

namespace {

namespace fs = std::filesystem;
using namespace hostside;

class PortNames : public ::testing::Test {
 protected:
  void SetUp() override {
    // Longer than 11 characters, as /dev/serial/by-id/... names are.
    folder_ = fs::temp_directory_path() / ("torva-port-names-" + std::to_string(getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
};

TEST_F(PortNames, AStableLinkResolvesToTheDeviceItNames) {
  int master = -1, slave = -1;
  char name[64];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  const fs::path link = folder_ / "usb-FTDI_FT232R_USB_UART_A10KXYZ-if00-port0";
  fs::create_symlink(name, link);
  const std::string driverName = DriverPortName(link.string());
  EXPECT_LE(driverName.size(), kDriverPortNameLength);
  const std::string device = driverName.front() == '/' ? driverName : "/dev/" + driverName;
  EXPECT_EQ(fs::canonical(device), fs::canonical(name)) << driverName;
  close(slave);
  close(master);
}

TEST_F(PortNames, ShortNamesPassAsTheyAre) {
  // Names that no device of this machine has: the rule looks at the name alone.
  for (const char* port : {"ttyTORVA0", "/tmp/ttyT0", "COM9"}) EXPECT_EQ(DriverPortName(port), port);
}

TEST_F(PortNames, AMissingDeviceDoesNotExistAndALongNameWithoutAliasIsTooLong) {
  struct Case {
    std::string port;
    LineProblem problem;
    const char* said;
  };
  const fs::path plainFile = folder_ / "not-a-device-with-a-long-name";
  { std::FILE* file = std::fopen(plainFile.c_str(), "w"); ASSERT_NE(file, nullptr); std::fclose(file); }
  const Case cases[] = {
      {"/dev/serial/by-id/usb-none-such-if00", LineProblem::kNotFound, "does not exist"},
      {"/dev/ttyNOPE", LineProblem::kNotFound, "/dev/ttyNOPE does not exist"},
      {(folder_ / "gone").string(), LineProblem::kNotFound, "does not exist"},
      {plainFile.string(), LineProblem::kNameTooLong, "at most 11 characters"},
  };
  for (const Case& c : cases) {
    try {
      DriverPortName(c.port);
      ADD_FAILURE() << c.port << " was taken";
    } catch (const LineError& error) {
      EXPECT_EQ(error.problem(), c.problem) << c.port;
      EXPECT_NE(std::string(error.what()).find(c.said), std::string::npos) << error.what();
    }
  }
}

}  // namespace
