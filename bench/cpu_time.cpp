/*
 * Adds the calling thread's user and system time from getrusage, in microseconds.
 */
#include "cpu_time.h"

#include <sys/resource.h>

double ThreadCpuMicroseconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  const auto total = [](const timeval& t) { return t.tv_sec * 1e6 + static_cast<double>(t.tv_usec); };
  return total(usage.ru_utime) + total(usage.ru_stime);
}
