/*
 * Measures the visible console window of standard output, not the whole buffer, and gives 0 when
 * no console answers.
 */
#include <windows.h>

#include "helpers/terminal_size.h"

namespace helpers {

int StdoutColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  // Both edges are inclusive: columns 0 to 79 give 80.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

int StdoutRows() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  return info.srWindow.Bottom - info.srWindow.Top + 1;
}

}  // namespace helpers
