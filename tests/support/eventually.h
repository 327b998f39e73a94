// Waiting for what another thread or process brings about: a condition
// looked at again and again until it holds or the patience runs out. The
// patience is always generous, so that a loaded machine fails no test; what
// a wait costs is measured by the benchmarks, not here.
#pragma once

#include <chrono>
#include <functional>

namespace test_support {

inline constexpr std::chrono::milliseconds kLookAgainAfter{20};

// Looks at `holds` every `interval` until it holds (true) or `patience`
// passed (false, after one last look).
bool Eventually(const std::function<bool()>& holds, std::chrono::milliseconds patience,
                std::chrono::milliseconds interval = kLookAgainAfter);

}  // namespace test_support
