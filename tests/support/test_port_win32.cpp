#include <windows.h>

#include <stdexcept>
#include <vector>

#include "support/test_port.h"
#include "support/xon_xoff_win32.h"

TestPort OpenTestPort(int pair) {
  const int first = 1 + 2 * pair;
  TestPort port;
  port.driverName = "COM" + std::to_string(first);
  port.peer = sim::OpenSerialDevice("COM" + std::to_string(first + 1), 19200);
  if (!port.peer) throw std::runtime_error("the test runner's COM ports are not there");
  return port;
}

// The runner's ports outlive a test; what an earlier test's line left for
// the driver would meet this test's first requests.
void DrainDriverEnd(const TestPort& port) {
  if (auto driverEnd = sim::OpenSerialDevice(port.driverName, 19200)) DrainLine(*driverEnd);
}

bool PortsAreExclusive() { return false; }

namespace {

HANDLE OpenDriverEnd(const TestPort& port) {
  const HANDLE handle = CreateFileA(port.driverName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + port.driverName);
  return handle;
}

}  // namespace

void LeaveXonXoffOn(const TestPort& port) { LeaveXonXoffOnPort(port.driverName); }

// Fills with ever smaller writes until each size is refused twice in a row,
// as in FillDriverEnd on POSIX: pseudo-terminals keep small buffers aside
// that a large write cannot use but a frame can.
void FillDriverEnd(const TestPort& port) {
  const HANDLE handle = OpenDriverEnd(port);
  COMMTIMEOUTS giveUpSoon{0, 0, 0, 0, 100};
  SetCommTimeouts(handle, &giveUpSoon);
  const std::vector<unsigned char> filler(kFillChunkSizes[0], 0x55);
  for (DWORD size : kFillChunkSizes) {
    int refusals = 0;
    for (int chunks = 0; chunks < 4096 && refusals < 2; ++chunks) {
      DWORD written = 0;
      WriteFile(handle, filler.data(), size, &written, nullptr);
      refusals = written == 0 ? refusals + 1 : 0;
      if (written == 0) Sleep(100);
    }
  }
  CloseHandle(handle);
}
