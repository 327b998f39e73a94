// Pseudo-terminal pairs in raw mode (POSIX only): the one place that opens
// them for the simulator's line and its tap, the tool's trace relay, the host
// library's device-server link, the tests and the benchmarks. Kept with the
// serial library, which owns the rest of what terminals are told, and out of
// the driver, which never opens one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "serial/line_read.h"

namespace pseudo_terminal {

// Both ends of a pair, closed on exec: the master stays with whoever plays
// the line; the slave, held open so that the line stays up while nobody else
// has it open, is opened again by `path` (what a driver opens).
struct Pair {
  int master = -1;
  int slave = -1;
  std::string path;
};

// Opens a pair with the slave raw (MakeRaw); false, with errno, when there is none.
bool OpenRaw(Pair& pair);
// Closes both ends, once.
void Close(Pair& pair);
// Raw: nothing echoed, translated or taken for a signal, 8 bits, the
// receiver on and the modem lines ignored; a read with nothing there returns
// at once (VMIN and VTIME 0). False, with errno, when the terminal refuses.
bool MakeRaw(int fd);
// Waits up to `timeoutMs` (negative: without a time-out) for bytes on `fd`
// and reads what has arrived, at most `capacity`: the count, or
// kLineNothingYet or kLineGone.
int ReadArrived(int fd, std::uint8_t* buffer, std::size_t capacity, int timeoutMs);
// The rate a terminal is set to, any rate; 0 when it cannot be read.
std::uint32_t Rate(int fd);

}  // namespace pseudo_terminal
