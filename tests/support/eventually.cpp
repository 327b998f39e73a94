/*
 * Polls `holds` against a steady-clock deadline, sleeping `interval` between looks, with one last
 * look after the deadline passes.
 */
#include "support/eventually.h"

#include <thread>

namespace test_support {

bool Eventually(const std::function<bool()>& holds, std::chrono::milliseconds patience,
                std::chrono::milliseconds interval) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (holds()) return true;
    std::this_thread::sleep_for(interval);
  }
  return holds();
}

}  // namespace test_support
