// Ctrl-C: long-running commands (poll, scan) stop at the next step and still
// print what they have, the way ping does. A command whose steps are
// exchanges that cannot be cut short says so on the first Ctrl-C, and quits
// at once on the second.
#pragma once

#include <string>

namespace tool {

void CatchInterrupt();
bool Interrupted();
// Forgets an interrupt, and the notice of the command before.
void ClearInterrupt();
// 130 after Ctrl-C (SIGINT), 143 after SIGTERM: the shell's status for a
// program a signal ended.
int InterruptedExitStatus();

// From now on the first interrupt writes `notice` (one line) on stderr, and a
// second one ends the program at once with InterruptedExitStatus().
void NoticeOnInterrupt(const std::string& notice);

// Waits `milliseconds`, returning early (false) when interrupted.
bool SleepUnlessInterrupted(int milliseconds);

}  // namespace tool
