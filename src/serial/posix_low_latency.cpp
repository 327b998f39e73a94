/*
 * Requests low latency by reading the device's serial settings and writing them back with
 * ASYNC_LOW_LATENCY added.
 */
#include "serial/posix_low_latency.h"

#include <sys/ioctl.h>

namespace serial_platform {

void AskForLowLatency(SerialInfoAccess& device) {
  serial_struct info{};
  // Unreadable settings or a flag already set mean no write.
  if (!device.Read(info) || (info.flags & ASYNC_LOW_LATENCY) != 0) return;
  info.flags |= ASYNC_LOW_LATENCY;
  device.Write(info);
}

bool TerminalSerialInfo::Read(serial_struct& info) { return ioctl(fd_, TIOCGSERIAL, &info) == 0; }

bool TerminalSerialInfo::Write(const serial_struct& info) {
  serial_struct copy = info;
  return ioctl(fd_, TIOCSSERIAL, &copy) == 0;
}

}  // namespace serial_platform
