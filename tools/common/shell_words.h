// A command line of the shell split into words as a POSIX shell would split
// it, without expansions: blanks separate words, '...' keeps everything
// literally, "..." too except that \" and \\ stand for " and \, and a
// backslash outside quotes keeps the next character. So a hint printed for
// the system's shell, such as write '05$COMM' 0, works when typed here too.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tool {

// None when a quote is left open.
std::optional<std::vector<std::string>> SplitShellWords(const std::string& line);

}  // namespace tool
