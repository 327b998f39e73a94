// Command lines read from standard input one by one, with a prompt when it
// is a terminal: the reader for piped input on every platform, and for a
// terminal where there is no line editing.
#pragma once

#include <iostream>
#include <string>

#include "cli/command_lines.h"

namespace tool {

class StreamCommandLines : public CommandLines {
 public:
  StreamCommandLines(std::string prompt, std::ostream* prompts) : prompt_(std::move(prompt)), prompts_(prompts) {}
  std::optional<std::string> Next() override {
    if (prompts_ != nullptr) *prompts_ << prompt_ << std::flush;
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    return line;
  }

 private:
  std::string prompt_;
  std::ostream* prompts_;  // null: no prompt
};

}  // namespace tool
