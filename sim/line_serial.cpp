// A serial device as the simulator's end of the line, opened and driven by
// the project's serial library on every platform: held exclusively, raw,
// 8 data bits, no parity, one stop bit, at any rate the device accepts (the
// simulator paces lines up to 1,000,000 baud).
#include "serial/serial_line.h"
#include "sim/line.h"

namespace sim {
namespace {

constexpr LineSettings kFraming{0, 8, 0, 0};

class SerialDeviceLine : public Line {
 public:
  explicit SerialDeviceLine(std::unique_ptr<SerialLine> port) : port_(std::move(port)) {}

  int Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override {
    return port_ ? port_->Read(buffer, capacity, timeoutMs) : kLineGone;
  }

  bool Write(const std::uint8_t* bytes, std::size_t count) override { return port_ && port_->Write(bytes, count); }

  void Close() override { port_.reset(); }

 private:
  std::unique_ptr<SerialLine> port_;
};

}  // namespace

std::unique_ptr<Line> OpenSerialDevice(const std::string& name, std::uint32_t baudRate) {
  std::unique_ptr<SerialLine> port = SerialLine::OpenRaw(SerialDeviceName(name), kFraming, baudRate, kWriteStallMs);
  return port ? std::make_unique<SerialDeviceLine>(std::move(port)) : nullptr;
}

}  // namespace sim
