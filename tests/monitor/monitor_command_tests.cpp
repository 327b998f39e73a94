// torva monitor's command line: what it refuses before it opens anything.
#include <gtest/gtest.h>

#include "tool/tool_process.h"

namespace {

// Each case is a command line the monitor must refuse. It must exit with status 2 and leave
// standard output empty. `said` only needs to appear somewhere in standard error, because it is
// matched with find.
TEST(MonitorCommandLine, RefusesWhatItCannotListenTo) {
  struct Case {
    std::vector<std::string> arguments;
    const char* said;
  };
  const Case cases[] = {
      {{"monitor"}, "monitor needs --port"},
      {{"monitor", "--port", "rfc2217://192.0.2.1"}, "\"rfc2217://192.0.2.1\" names no port"},
      {{"monitor", "--port", "udp://192.0.2.1:4001"}, "which is no device server's"},
      {{"monitor", "--port", "X", "--count", "0"}, "--count must be a number from 1"},
      {{"monitor", "--port", "X", "--sim-port", "Y"}, "--sim-port"},
      {{"monitor", "--port", "X", "010000"}, "monitor takes no arguments"},
  };
  for (const Case& c : cases) {
    const ToolResult result = RunTool(c.arguments);
    // The case's expected text is streamed so that a failure shows which case it was.
    EXPECT_EQ(result.exitCode, 2) << c.said;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

// The monitor's one-line description must appear, as a substring, in the help text on standard
// output.
TEST(MonitorCommandLine, IsListedWithTheOtherCommands) {
  const ToolResult result = RunTool({"--help"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.out.find("listen to a line another host drives"), std::string::npos) << result.out;
}

}  // namespace
