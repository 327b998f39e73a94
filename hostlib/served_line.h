// A line served in the host's own process for its driver to open, such as
// the demo line of simulated machines (hostlib/demo/). The session starts it
// with the observer that traces it; the host library's core knows no more of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace hostside {

// The bytes of each frame or burst on the line, `fromDriver` or to it.
using LineObserver = std::function<void(bool fromDriver, std::chrono::system_clock::time_point when,
                                        std::span<const std::uint8_t> bytes)>;

class ServedLine {
 public:
  virtual ~ServedLine() = default;
  // The pseudo-terminal the driver opens; empty when serving on a named port.
  virtual const std::string& driverSide() const = 0;
  // "simulated line (machines 01-05)"
  virtual std::string Description() const = 0;
};

// Starts the line with every frame shown to the observer (none when empty);
// LineError when it cannot be served.
using ServedLineStart = std::function<std::unique_ptr<ServedLine>(LineObserver observer)>;

}  // namespace hostside
