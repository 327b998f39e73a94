/*
 * Builds gateway job files as TOML text; each section ends with a blank line, so sections can
 * simply be concatenated into one job.
 */
#include "support/job_text.h"

namespace test_support {

std::string LineSection(const std::string& name, const std::string& keys) {
  return Section("line", "name = \"" + name + "\"\n" + keys);
}

std::string BrokerSection(int port, const std::string& keys) {
  return Section("broker", "host = \"127.0.0.1\"\nport = " + std::to_string(port) + "\n" + keys);
}

std::string Section(const std::string& name, const std::string& keys) { return "[" + name + "]\n" + keys + "\n"; }

std::string GroupSection(const std::string& name, int intervalMs, const std::vector<JobTag>& tags) {
  std::string text = "[[group]]\nname = \"" + name + "\"\ninterval_ms = " + std::to_string(intervalMs) + "\n";
  for (const JobTag& tag : tags) {
    text += "\n  [[group.tag]]\n  name = \"" + tag.name + "\"\n  address = \"" + tag.address + "\"\n";
    // The tag's own keys, indented as its name is.
    for (std::size_t from = 0; from < tag.keys.size();) {
      const std::size_t end = tag.keys.find('\n', from);
      text += "  " + tag.keys.substr(from, end - from) + "\n";
      // A last line without a newline jumps `from` to the end; keys "a = 1\nb = 2" come out as "
      // a = 1\n  b = 2\n", a trailing newline adds no empty line, and empty keys add nothing.
      from = end == std::string::npos ? tag.keys.size() : end + 1;
    }
  }
  return text + "\n";
}

}  // namespace test_support
