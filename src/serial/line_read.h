// What one wait for bytes on a line brings, for every reader around the
// driver (the simulator's end of a line, the monitor's listening port, a
// pseudo-terminal's master): the count of bytes read (> 0), or one of these.
// A read of 0 bytes is never the end of a line: a raw terminal (VMIN 0)
// answers so whenever it has nothing. A line ends only when it hangs up.
#pragma once

inline constexpr int kLineNothingYet = 0;  // the wait ran out, or nothing was there after all
inline constexpr int kLineGone = -1;       // hung up, unplugged or closed
