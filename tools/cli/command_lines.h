// Where the shell's command lines come from: a terminal gets line editing,
// arrow keys and a history (libedit on POSIX); piped input is read line by
// line. One file per platform.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

namespace tool {

class CommandLines {
 public:
  virtual ~CommandLines() = default;
  // The next line without its end; none at the end of the input.
  virtual std::optional<std::string> Next() = 0;
};

// Prompts on `prompts` with `prompt` when standard input is a terminal.
std::unique_ptr<CommandLines> OpenCommandLines(const std::string& prompt, std::ostream& prompts);

}  // namespace tool
