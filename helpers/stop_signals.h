// Ctrl-C and a service manager's polite stop (SIGTERM), caught so that a
// program that serves until told ends cleanly and can say which came.
#pragma once

#include <atomic>

namespace helpers {

// Catches both from now on; the flag is set when one comes.
const std::atomic<bool>& CatchStopSignals();
// "SIGINT" or "SIGTERM", the signal that set the flag.
const char* StopSignalName();

}  // namespace helpers
