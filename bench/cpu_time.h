// CPU time spent by the calling thread, for figures that hold it against wall time.
#pragma once

// User and system time of the calling thread so far (getrusage), in microseconds.
double ThreadCpuMicroseconds();

// Runs `work` and adds the CPU time it took on the calling thread to `totalUs`.
template <typename Work>
auto ChargeCpu(double& totalUs, Work&& work) {
  const double before = ThreadCpuMicroseconds();
  auto result = work();
  totalUs += ThreadCpuMicroseconds() - before;
  return result;
}
