/*
 * Sets a COM port's rate by reading its whole DCB and writing it back with only BaudRate changed,
 * so its other settings stay as they were. The port is opened with no sharing, and any failing
 * step returns false.
 */
#include <windows.h>

#include "hostlib/device_rate.h"
#include "hostlib/port_names.h"

namespace hostside {

bool SetDeviceRate(const std::string& port, std::uint32_t baudRate) {
  const HANDLE device =
      CreateFileA(DevicePath(port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return false;
  DCB state{};
  state.DCBlength = sizeof state;
  bool set = GetCommState(device, &state) != 0;
  if (set) {
    state.BaudRate = baudRate;
    set = SetCommState(device, &state) != 0;
  }
  CloseHandle(device);
  return set;
}

}  // namespace hostside
