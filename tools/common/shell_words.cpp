/*
 * Splits a shell line into words in one pass. Splitter walks the line with a cursor, gathers
 * characters into the current word and ends the word at blanks, while Quoted reads each quoted
 * run. Words are returned only when no quote is left open.
 */
#include "common/shell_words.h"

namespace tool {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

class Splitter {
 public:
  explicit Splitter(const std::string& line) : line_(line) {}

  std::optional<std::vector<std::string>> Split() {
    while (at_ < line_.size()) {
      const char c = line_[at_++];
      if (IsBlank(c)) {
        EndWord();
      } else if (c == '\'') {
        if (!Quoted('\'')) return std::nullopt;
      } else if (c == '"') {
        if (!Quoted('"')) return std::nullopt;
      } else if (c == '\\' && at_ < line_.size()) {
        Add(line_[at_++]);
      } else {
        Add(c);
      }
    }
    EndWord();
    return words_;
  }

 private:
  void Add(char c) {
    word_ += c;
    inWord_ = true;
  }

  void EndWord() {
    if (inWord_) words_.push_back(word_);
    word_.clear();
    inWord_ = false;
  }

  // Up to the closing quote; false when there is none.
  bool Quoted(char quote) {
    // Setting inWord_ before any character makes '' or "" yield an empty word. Quotes never end a
    // word either, so a"b c"d is the single word ab cd.
    inWord_ = true;
    while (at_ < line_.size()) {
      const char c = line_[at_++];
      if (c == quote) return true;
      const bool escaped = quote == '"' && c == '\\' && at_ < line_.size() &&
                           (line_[at_] == '"' || line_[at_] == '\\');
      word_ += escaped ? line_[at_++] : c;
    }
    return false;
  }

  // Held by reference, so the splitter must not outlive the line it was built on.
  const std::string& line_;
  std::size_t at_ = 0;
  std::string word_;
  bool inWord_ = false;
  std::vector<std::string> words_;
};

}  // namespace

std::optional<std::vector<std::string>> SplitShellWords(const std::string& line) { return Splitter(line).Split(); }

}  // namespace tool
