// POSIX: a terminal gets libedit's line editing and history.
#include <editline/readline.h>

#include <cstdlib>

#include "cli/command_lines_stream.h"
#include "output/terminal.h"

namespace tool {
namespace {

class EditedCommandLines : public CommandLines {
 public:
  // Starts libedit's history for this reader; the destructor clears it again.
  explicit EditedCommandLines(std::string prompt) : prompt_(std::move(prompt)) { using_history(); }
  ~EditedCommandLines() override { clear_history(); }

  std::optional<std::string> Next() override {
    // readline returns null at the end of input; otherwise it returns a malloc'd buffer, copied
    // and then freed.
    char* typed = readline(prompt_.c_str());
    if (typed == nullptr) return std::nullopt;
    std::string line = typed;
    std::free(typed);
    // Only lines holding something besides spaces and tabs enter the history.
    if (line.find_first_not_of(" \t") != std::string::npos) add_history(line.c_str());
    return line;
  }

 private:
  std::string prompt_;
};

}  // namespace

std::unique_ptr<CommandLines> OpenCommandLines(const std::string& prompt, std::ostream&) {
  if (StdinIsTerminal()) return std::make_unique<EditedCommandLines>(prompt);
  // Without a terminal the prompt stream is null, so piped input gets no prompt.
  return std::make_unique<StreamCommandLines>(prompt, nullptr);
}

}  // namespace tool
