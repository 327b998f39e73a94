// torva monitor on Windows: refused plainly, before any port is opened.
#include <gtest/gtest.h>

#include "tool/tool_process.h"

namespace {

TEST(MonitorOnWindows, IsRefusedWithoutOpeningThePort) {
  const ToolResult result = RunTool({"monitor", "--port", "COM1"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.err.find("torva: monitor is not available on Windows yet"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("usage:"), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
}

}  // namespace
