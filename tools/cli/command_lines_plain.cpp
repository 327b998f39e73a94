// Windows: the console's own line editing; a prompt when it is a terminal.
#include "cli/command_lines_stream.h"
#include "output/terminal.h"

namespace tool {

std::unique_ptr<CommandLines> OpenCommandLines(const std::string& prompt, std::ostream& prompts) {
  return std::make_unique<StreamCommandLines>(prompt, StdinIsTerminal() ? &prompts : nullptr);
}

}  // namespace tool
