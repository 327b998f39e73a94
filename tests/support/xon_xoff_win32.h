// Leaves a COM port with XON/XOFF flow control on both ways, as another
// program may have left it; Wine keeps the setting in the pseudo-terminal
// behind the port (IXON, IXOFF) after the handle is closed.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>

inline void LeaveXonXoffOnPort(const std::string& name) {
  const HANDLE port = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + name);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (GetCommState(port, &dcb)) {
    dcb.fOutX = TRUE;
    dcb.fInX = TRUE;
    SetCommState(port, &dcb);
  }
  CloseHandle(port);
}
