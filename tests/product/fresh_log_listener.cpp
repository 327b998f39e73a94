// The suites linked into product_suites each ran in a program of their own,
// where every test began with the host log empty. Here they share one
// process, so each test begins with the log emptied, as it did there.
#include <gtest/gtest.h>

#include "support/host_log_capture.h"

namespace {

class FreshLogPerTest : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { ClearLog(); }
};

const bool kRegistered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new FreshLogPerTest);
  return true;
}();

}  // namespace
