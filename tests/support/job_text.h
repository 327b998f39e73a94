// Gateway job files as the tests and benchmarks write them, put together
// from their sections, so that each job states only what it is about.
// `keys` are a section's lines as TOML has them ("name = value\n").
#pragma once

#include <string>
#include <vector>

namespace test_support {

struct JobTag {
  std::string name;
  std::string address;  // machine and register, MMRRRR
  std::string keys;     // the tag's other keys
};

// The tags of cell7 that most jobs poll: speed (01 0120, deadband 5,
// writable), total (01 0128, u32) and setpoint (02 0000, i16 x0.1, writable).
inline const JobTag kSpeedTag{"speed", "010120", "deadband = 5\nwritable = true\n"};
inline const JobTag kTotalTag{"total", "010128", "type = \"u32\"\n"};
inline const JobTag kSetpointTag{"setpoint", "020000", "type = \"i16\"\nscale = 0.1\nwritable = true\n"};

std::string LineSection(const std::string& name, const std::string& keys = "");
// The broker on loopback at `port`.
std::string BrokerSection(int port, const std::string& keys = "");
// A section with keys only, such as [publish] or [store].
std::string Section(const std::string& name, const std::string& keys);
std::string GroupSection(const std::string& name, int intervalMs, const std::vector<JobTag>& tags);

}  // namespace test_support
