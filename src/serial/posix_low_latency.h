// Received bytes handed on at once. Many USB serial adapters hold what they
// receive for their latency timer (often 16 ms) before passing it on, unless
// the port asks for low latency; a reply then reaches the reader late, and in
// lumps. The request goes through two calls that a test can stand in for: no
// pseudo-terminal and few build machines have such a device.
#pragma once

#include <linux/serial.h>

namespace serial_platform {

class SerialInfoAccess {
 public:
  virtual ~SerialInfoAccess() = default;
  // The device's serial settings; false where it has none (a pseudo-terminal).
  virtual bool Read(serial_struct& info) = 0;
  // False where the device refuses them.
  virtual bool Write(const serial_struct& info) = 0;
};

// Asks a device that has serial settings for low latency, keeping the rest of
// them as the device reported them. A device without them, or one that
// refuses, is left as it was: that is no error of the configuration.
void AskForLowLatency(SerialInfoAccess& device);

// The requests on an open terminal (TIOCGSERIAL and TIOCSSERIAL).
class TerminalSerialInfo final : public SerialInfoAccess {
 public:
  explicit TerminalSerialInfo(int fd) : fd_(fd) {}
  bool Read(serial_struct& info) override;
  bool Write(const serial_struct& info) override;

 private:
  int fd_;
};

}  // namespace serial_platform
