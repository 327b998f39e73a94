// Port names between the user and the driver, whose port-name field holds
// at most 11 characters, and the errors of bringing a line up.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

namespace hostside {

inline constexpr std::size_t kDriverPortNameLength = 11;

enum class LineProblem {
  kNotFound,     // no device by that name
  kNameTooLong,  // longer than the driver takes, with no shorter name for it
  kCannotOpen,   // there, but it cannot be opened or served
  kNoPseudoTerminal,  // a simulated line needs a port pair named where there are no pseudo-terminals
  kBadUrl,            // a device server's URL that names no server
  kServerAway,        // the device server cannot be reached or does not take part
  kBadSettings,       // settings no line can take (a trace file that cannot be written, a relay the platform lacks)
  kNoDriver,          // the driver library cannot be loaded
};

// Why a line cannot be brought up; `what()` is one line for people.
class LineError : public std::runtime_error {
 public:
  LineError(LineProblem problem, const std::string& message) : std::runtime_error(message), problem_(problem) {}
  LineProblem problem() const { return problem_; }

 private:
  LineProblem problem_;
};

// Whether the settings themselves are wrong, so that a person must mend them
// (rather than a port or server away for now, which a later try may find).
constexpr bool NeedsOtherSettings(LineProblem problem) {
  return problem == LineProblem::kBadUrl || problem == LineProblem::kBadSettings ||
         problem == LineProblem::kNoPseudoTerminal;
}

// Said after a driver that cannot be loaded: the programs take its file with --driver.
constexpr char kDriverOptionHint[] = "; give its file with --driver";

// The name under which the driver can open `port`: as given when it fits,
// else the platform's shorter name for the same device (a link such as
// /dev/serial/by-id/... resolved). LineError when it has none.
std::string DriverPortName(const std::string& port);

// The path the platform opens for `port`, as the driver does: a name without
// '/' under /dev/ on Linux; on Windows COM10 and above through \\.\.
std::string DevicePath(const std::string& port);

// The device `port` stands for now, told apart from one that was removed
// and made again under the same name; nullopt when there is none (an adapter
// unplugged, the program behind a pseudo-terminal gone).
std::optional<std::string> PresentDevice(const std::string& port);

// What to check when `port` cannot be opened, for the error line.
std::string PortOpenHint(const std::string& port);

}  // namespace hostside
