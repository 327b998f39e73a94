// Where torva-sim takes its commands (sim/control_commands.h) while it
// serves: its standard input, and a local socket, a Unix-domain socket on
// POSIX; Windows has neither (yet). Each reader, and each connection to the
// socket, is a ControlSession of its own, served on a thread of the channels'
// own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/simulator.h"

namespace sim {

struct ControlPlaces {
  bool standardInput = false;  // replies go to standard output
  std::string socketPath;      // empty: no socket
};

class ControlChannels {
 public:
  virtual ~ControlChannels() = default;  // stops reading and removes the socket
  // Starts reading commands; the socket takes connections from its opening on.
  virtual void Start() = 0;
};

// Opens the socket (taking over a stale one that nobody serves). Null with
// `*error` when a channel cannot be had.
std::unique_ptr<ControlChannels> OpenControlChannels(Simulator& simulator, const ControlPlaces& places,
                                                     std::string* error);

// Whether standard input is a terminal that this process is in the
// foreground of: then torva-sim takes commands there unless told not to.
bool StandardInputIsInteractive();

// Sends command lines to the control socket at `path` and returns their reply
// lines; false with `*error` when it cannot be reached or does not answer.
bool SendControlLines(const std::string& path, const std::vector<std::string>& lines,
                      std::vector<std::string>* replies, std::string* error);

}  // namespace sim
