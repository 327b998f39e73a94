// CPU time spent by the calling thread, for figures that hold it against wall time.
#pragma once

// User and system time of the calling thread so far (getrusage), in microseconds.
double ThreadCpuMicroseconds();
