/*
 * Asks the terminal for the window size of standard output with TIOCGWINSZ, 0 when the ioctl
 * fails.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "helpers/terminal_size.h"

namespace helpers {

int StdoutColumns() {
  winsize size{};
  return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

int StdoutRows() {
  winsize size{};
  return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_row : 0;
}

}  // namespace helpers
