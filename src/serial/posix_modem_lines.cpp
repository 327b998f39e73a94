/*
 * Maps DTR and RTS between DeviceModes and the modem lines and RS485 configuration that
 * ModemControl reads and writes. Reading and applying both first ask KernelDrivesRts whether the
 * kernel's RS485 mode is on: if so, RTS is reported as toggle and never set. A request that fails
 * counts as lines or RS485 support the device lacks.
 */
#include "serial/posix_modem_lines.h"

#include <sys/ioctl.h>

namespace serial_platform {
namespace {

bool KernelDrivesRts(ModemControl& control, serial_rs485& config) {
  // Zeroed first, so that after a refused read the toggle branch of ApplyModemLines writes only
  // the flags it sets itself.
  config = serial_rs485{};
  return control.ReadRs485(config) && (config.flags & SER_RS485_ENABLED) != 0;
}

}  // namespace

DeviceModes ReadModemModes(ModemControl& control, bool hardwareFlow) {
  DeviceModes modes;
  int lines = 0;
  const bool haveLines = control.ReadLines(lines);
  modes.dtrControl = haveLines && (lines & TIOCM_DTR) ? kDtrEnable : kDtrDisable;
  serial_rs485 rs485;
  if (KernelDrivesRts(control, rs485)) {
    modes.rtsControl = kRtsToggle;
  } else if (hardwareFlow) {
    modes.rtsControl = kRtsHandshake;
  } else {
    modes.rtsControl = haveLines && (lines & TIOCM_RTS) ? kRtsEnable : kRtsDisable;
  }
  modes.ctsOutputFlow = hardwareFlow;
  return modes;
}

void ApplyModemLines(ModemControl& control, const DeviceModes& modes) {
  control.SetLines(TIOCM_DTR, modes.dtrControl != kDtrDisable);
  serial_rs485 rs485;
  if (KernelDrivesRts(control, rs485)) return;
  if (modes.rtsControl == kRtsToggle) {
    rs485.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    rs485.flags &= ~SER_RS485_RTS_AFTER_SEND;
    control.WriteRs485(rs485);
  } else if (modes.rtsControl != kRtsHandshake) {
    // Under handshake, RTS is left to the kernel's hardware flow control.
    control.SetLines(TIOCM_RTS, modes.rtsControl == kRtsEnable);
  }
}

bool TerminalModemControl::ReadRs485(serial_rs485& config) {
  return ioctl(fd_, TIOCGRS485, &config) == 0;
}

void TerminalModemControl::WriteRs485(const serial_rs485& config) {
  serial_rs485 copy = config;
  ioctl(fd_, TIOCSRS485, &copy);
}

bool TerminalModemControl::ReadLines(int& lines) { return ioctl(fd_, TIOCMGET, &lines) == 0; }

void TerminalModemControl::SetLines(int lines, bool raised) {
  ioctl(fd_, raised ? TIOCMBIS : TIOCMBIC, &lines);
}

}  // namespace serial_platform
