// The modem-control lines and the kernel's RS485 mode of a POSIX serial
// device, set through a few requests that a test can stand in for: neither a
// pseudo-terminal nor most build machines have an RS485 transceiver.
#pragma once

#include <linux/serial.h>

#include "serial/device_state.h"

namespace serial_platform {

class ModemControl {
 public:
  virtual ~ModemControl() = default;
  // The kernel's RS485 configuration; false where the device has none.
  virtual bool ReadRs485(serial_rs485& config) = 0;
  virtual void WriteRs485(const serial_rs485& config) = 0;
  // The TIOCM_* lines that are raised; false where the device has none.
  virtual bool ReadLines(int& lines) = 0;
  virtual void SetLines(int lines, bool raised) = 0;
};

// DTR and RTS as the device has them: RTS toggles while the kernel drives an
// RS485 transceiver, and is the handshake under hardware flow control.
DeviceModes ReadModemModes(ModemControl& control, bool hardwareFlow);

// Raises or lowers DTR and RTS as `modes` say. A kernel that drives an RS485
// transceiver keeps its configuration and RTS to itself; RTS toggle switches
// the kernel's RS485 mode on where it was off.
void ApplyModemLines(ModemControl& control, const DeviceModes& modes);

// The requests on an open terminal. Devices without modem lines or RS485
// support refuse them; that is no error of the configuration.
class TerminalModemControl final : public ModemControl {
 public:
  explicit TerminalModemControl(int fd) : fd_(fd) {}
  bool ReadRs485(serial_rs485& config) override;
  void WriteRs485(const serial_rs485& config) override;
  bool ReadLines(int& lines) override;
  void SetLines(int lines, bool raised) override;

 private:
  int fd_;
};

}  // namespace serial_platform
