// Displays that change in place on a terminal, drawn with ANSI sequences:
// a block of lines (the live poll table) and a progress bar (scan).
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace tool {

// The size of a terminal; 0 where unknown.
struct TerminalSize {
  int rows;
  int columns;
};

// The lines that fit a terminal of `size`: each cut so that none wraps, and,
// when there are more than fit, the first ones (the heading) with a last line
// that tells how many are left out. The cursor keeps one line of its own.
std::vector<std::string> FitToTerminal(const std::vector<std::string>& lines, TerminalSize size);

class InPlaceDisplay {
 public:
  // `size` is asked before every drawing, so the display follows a resize.
  InPlaceDisplay(std::ostream& out, std::function<TerminalSize()> size) : out_(out), size_(std::move(size)) {}
  // Replaces the lines shown last with `lines`, fitted to the terminal.
  void Show(const std::vector<std::string>& lines);

 private:
  std::ostream& out_;
  std::function<TerminalSize()> size_;
  std::size_t shown_ = 0;
};

class ProgressBar {
 public:
  // A disabled bar draws nothing (its stream is not a terminal).
  ProgressBar(std::ostream& out, int total, bool enabled) : out_(out), total_(total), enabled_(enabled) {}
  ~ProgressBar() { Clear(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Update(int done, const std::string& note);
  void Clear();

 private:
  std::ostream& out_;
  int total_;
  bool enabled_;
  bool drawn_ = false;
};

}  // namespace tool
