/*
 * Reads standard output's terminal size in character cells from the kernel.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "common/terminal_size.h"

namespace common {

int StdoutColumns() {
  winsize size{};
  // Zero means stdout is no terminal or the query failed.
  return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

int StdoutRows() {
  winsize size{};
  return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_row : 0;
}

}  // namespace common
