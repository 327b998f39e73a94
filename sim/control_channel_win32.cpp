// The control channels on Windows: neither standard input nor a local socket
// takes commands there yet; asking for one is refused, plainly.
#include "sim/control_channel.h"

namespace sim {
namespace {

class NoControlChannels : public ControlChannels {
 public:
  void Start() override {}
};

const char kNotOnWindows[] = "not available on Windows: steer the simulator with --config and the setting flags";

}  // namespace

std::unique_ptr<ControlChannels> OpenControlChannels(Simulator&, const ControlPlaces& places, std::string* error) {
  if (places.standardInput || !places.socketPath.empty()) {
    *error = std::string(places.standardInput ? "commands on standard input are " : "a control socket is ") +
             kNotOnWindows;
    return nullptr;
  }
  return std::make_unique<NoControlChannels>();
}

bool StandardInputIsInteractive() { return false; }

bool SendControlLines(const std::string& path, const std::vector<std::string>&, std::vector<std::string>*,
                      std::string* error) {
  *error = "cannot reach the simulator's control socket " + path + ": a control socket is " + kNotOnWindows;
  return false;
}

}  // namespace sim
