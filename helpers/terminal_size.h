// The size of the terminal on standard output, which help and live displays
// are laid out to.
#pragma once

namespace helpers {

// Columns of the terminal on standard output; 0 when it is none.
int StdoutColumns();
// Lines of the terminal on standard output; 0 when it is none.
int StdoutRows();

}  // namespace helpers
