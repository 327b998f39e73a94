/*
 * Draws output rewritten in place on a terminal: FitToTerminal trims lines to its rows and
 * columns, InPlaceDisplay moves up over the block it drew last and redraws it, and ProgressBar
 * redraws one line after a carriage return.
 */
#include "output/live.h"

#include <algorithm>
#include <ostream>

namespace tool {
namespace {

constexpr char kEraseLine[] = "\r\x1b[2K";
constexpr char kEraseBelow[] = "\x1b[J";
constexpr int kBarWidth = 30;

}  // namespace

std::vector<std::string> FitToTerminal(const std::vector<std::string>& lines, TerminalSize size) {
  std::vector<std::string> fitted = lines;
  // One row is left to the cursor: with 10 rows and 14 lines, room is 9, 8 lines are kept and a
  // ninth says 6 more; 0 or 1 rows mean no cut.
  const std::size_t room = size.rows > 1 ? static_cast<std::size_t>(size.rows) - 1 : 0;
  if (room > 0 && fitted.size() > room) {
    const std::size_t kept = room - 1;
    const std::size_t left = fitted.size() - kept;
    fitted.resize(kept);
    fitted.push_back("... " + std::to_string(left) + " more lines: the terminal is too short");
  }
  // The last column stays free: some terminals wrap on writing it.
  if (size.columns > 1) {
    for (std::string& line : fitted) {
      if (line.size() >= static_cast<std::size_t>(size.columns)) line.resize(static_cast<std::size_t>(size.columns) - 1);
    }
  }
  return fitted;
}

void InPlaceDisplay::Show(const std::vector<std::string>& all) {
  const std::vector<std::string> lines = FitToTerminal(all, size_());
  // Moves up by the count drawn last, so each Show starts where the previous block began.
  if (shown_ > 0) out_ << "\x1b[" << shown_ << 'A';
  for (const std::string& line : lines) out_ << kEraseLine << line << '\n';
  // Fewer lines than last time would leave old ones below; this erases them.
  if (lines.size() < shown_) out_ << kEraseBelow;
  shown_ = lines.size();
  out_ << std::flush;
}

void ProgressBar::Update(int done, const std::string& note) {
  if (!enabled_) return;
  // Done 5 of 20 fills 5*30/20 = 7 cells; a total of 0 shows a full bar.
  const int filled = total_ > 0 ? std::clamp(done * kBarWidth / total_, 0, kBarWidth) : kBarWidth;
  out_ << kEraseLine << '[' << std::string(static_cast<std::size_t>(filled), '#')
       << std::string(static_cast<std::size_t>(kBarWidth - filled), '.') << "] " << done << '/' << total_
       << "  " << note << std::flush;
  drawn_ = true;
}

void ProgressBar::Clear() {
  if (!drawn_) return;
  out_ << kEraseLine << std::flush;
  drawn_ = false;
}

}  // namespace tool
