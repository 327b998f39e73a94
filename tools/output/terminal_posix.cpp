/*
 * Answers the terminal questions on POSIX systems: isatty on the standard descriptors, and a box
 * style from the locale environment, UTF-8 when its name says so, else ASCII.
 */
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "output/terminal.h"

namespace tool {
namespace {

// The character set of the locale, as the C library would choose it.
std::string LocaleName() {
  // LC_ALL overrides LC_CTYPE, which overrides LANG; unset or empty ones are skipped.
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

bool NamesUtf8(std::string name) {
  // Upper-cases ASCII letters, so "en_US.utf8" matches.
  for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return name.find("UTF-8") != std::string::npos || name.find("UTF8") != std::string::npos;
}

}  // namespace

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

BoxStyle StdoutBoxStyle() { return NamesUtf8(LocaleName()) ? BoxStyle::kUtf8 : BoxStyle::kAscii; }

std::string ShellWord(const std::string& word) {
  // A word holding $, a space, a double quote, * or ? is single-quoted.
  return word.find_first_of("$ \"*?") == std::string::npos ? word : "'" + word + "'";
}

void PrepareOutput() {}

}  // namespace tool
