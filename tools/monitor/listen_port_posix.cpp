/*
 * Opens a device on POSIX to listen only. It opens the device with the listen-only call, then sets
 * the line's driver settings and baud rate, and turns each failure into a ToolError with
 * kExitNoLine. The port is then wrapped so that only reading is offered.
 */
#include <cerrno>
#include <cstring>

#include "common/tool_error.h"
#include "hostlib/port_names.h"
#include "monitor/listen_port.h"
#include "serial/serial_line.h"

namespace tool {
namespace {

// Keeps the SerialLine private and offers only Read, so the monitor cannot write to the port
// through this type.
class ReadOnlyPort : public ListenPort {
 public:
  explicit ReadOnlyPort(std::unique_ptr<SerialLine> port) : port_(std::move(port)) {}

  int Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override {
    return port_->Read(buffer, capacity, timeoutMs);
  }

 private:
  std::unique_ptr<SerialLine> port_;
};

}  // namespace

std::unique_ptr<ListenPort> OpenListenPort(const std::string& device, const hostside::LineParameters& line) {
  std::unique_ptr<SerialLine> port = SerialLine::OpenToListen(device);
  if (!port) {
    throw ToolError(kExitNoLine, "cannot open port " + device + " to listen: " + hostside::PortOpenHint(device));
  }
  if (!port->ListenAt(hostside::DriverSettings(line), line.baudRate)) {
    throw ToolError(kExitNoLine, "cannot set port " + device + " to " + hostside::DescribeLine(line) + ": " +
                                     std::strerror(errno));
  }
  return std::make_unique<ReadOnlyPort>(std::move(port));
}

}  // namespace tool
