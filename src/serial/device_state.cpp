/*
 * Turns the host's option bits and line settings into a DeviceState read from the device.
 * MapOptionFlags picks one setting per group, and ConfigureDeviceState writes that together with
 * the line fields.
 */
#include "serial/device_state.h"

namespace {

constexpr char kErrorReplacementChar = static_cast<char>(0xFC);

std::uint8_t LowByte(std::uint16_t word) { return static_cast<std::uint8_t>(word & 0xFF); }

}  // namespace

// Within each group the first bit tested wins. For example, kStartupOptions (0x0303) gives DTR and
// RTS enable and leaves the flow settings as read.
DeviceModes MapOptionFlags(std::uint16_t options, DeviceModes modes) {
  if (options & (kOptDtrEnable | kOptDtrEnableToo)) {
    modes.dtrControl = kDtrEnable;
  } else if (options & kOptDtrHandshake) {
    modes.dtrControl = kDtrHandshake;
  }
  if (options & (kOptRtsEnable | kOptRtsEnableToo)) {
    modes.rtsControl = kRtsEnable;
  } else if (options & kOptRtsHandshake) {
    modes.rtsControl = kRtsHandshake;
  } else if (options & kOptRtsToggle) {
    modes.rtsControl = kRtsToggle;
  }
  if (options & kOptCtsFlow) {
    modes.ctsOutputFlow = true;
  } else if (options & kOptDsrFlow) {
    modes.dsrOutputFlow = true;
  } else if (options & kOptDsrSensitivity) {
    modes.dsrSensitivity = true;
  }
  return modes;
}

void ConfigureDeviceState(DeviceState& state, const LineSettings& line, std::uint16_t options) {
  if (line.baudRate != 0) state.baudRate = line.baudRate;
  state.dataBits = LowByte(line.dataBits);
  state.parity = LowByte(line.parity);
  // Checking is only ever switched on, so a state read with checking on keeps it even at parity 0.
  if (state.parity != 0) state.parityCheck = true;
  state.stopBits = LowByte(line.stopBits);
  state.errorChar = kErrorReplacementChar;
  state.errorReplace = false;
  state.modes = MapOptionFlags(options, state.modes);
  state.xonXoffOutput = false;
  state.xonXoffInput = false;
}
