#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "hostlib/device_rate.h"
#include "hostlib/line_timing.h"
#include "hostlib/port_names.h"
#include "hostlib/trace_relay.h"
#include "serial/pseudo_terminal.h"
#include "serial/serial_port.h"

namespace hostside {
namespace {

constexpr int kPollSliceMs = 50;
// Options as the driver opens a port: DTR and RTS raised.
constexpr std::uint16_t kPortOptions = 0x0303;

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = write(fd, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

class PtyRelay : public TraceRelay {
 public:
  // The port's bytes are read one at a time with a time-out of the line's
  // quiet gap: a pause that long ends a burst in the trace.
  PtyRelay(const pseudo_terminal::Pair& pty, SerialHandle port, TraceLog& trace, std::uint32_t baudRate)
      : pty_(pty), master_(pty.master), port_(port), trace_(trace) {
    SerialSetReadTimeout(port_, TimeoutUnits(QuietGapMs(baudRate)));
    toPort_ = std::thread([this] { ForwardToPort(); });
    fromPort_ = std::thread([this] { ForwardFromPort(); });
  }

  ~PtyRelay() override {
    stop_ = true;
    toPort_.join();
    fromPort_.join();
    FlushReceived();  // the last reply, still pending when the line went quiet for good
    SerialClose(port_);
    pseudo_terminal::Close(pty_);
  }

  const std::string& driverSide() const override { return pty_.path; }

 private:
  void ForwardToPort() {
    std::uint8_t buffer[512];
    while (!stop_) {
      pollfd waiting{master_, POLLIN, 0};
      if (poll(&waiting, 1, kPollSliceMs) <= 0 || (waiting.revents & POLLIN) == 0) continue;
      const ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) continue;
      // The driver sends after it has read what came before, so the bytes
      // received until now crossed the line before these.
      FlushReceived();
      trace_.Record(Direction::kSent, std::chrono::system_clock::now(), buffer, static_cast<std::size_t>(got));
      SerialWrite(port_, buffer, static_cast<std::uint32_t>(got), nullptr);
    }
  }

  // A burst of received bytes is one trace line, written when the line falls
  // quiet or the driver sends again, whichever comes first.
  void ForwardFromPort() {
    while (!stop_) {
      std::uint8_t byte = 0;
      const auto asked = std::chrono::steady_clock::now();
      if (SerialRead(port_, &byte, 1, nullptr) == kSerialOk) {
        AddReceived(byte);
        WriteAll(master_, &byte, 1);
        continue;
      }
      FlushReceived();
      // A port that fails at once (unplugged) is not asked again at full speed.
      if (std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(1)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollSliceMs));
      }
    }
  }

  void AddReceived(std::uint8_t byte) {
    std::lock_guard lock(burstMutex_);
    if (burst_.empty()) burstStart_ = std::chrono::system_clock::now();
    burst_.push_back(byte);
  }

  void FlushReceived() {
    std::lock_guard lock(burstMutex_);
    if (burst_.empty()) return;
    trace_.Record(Direction::kReceived, burstStart_, burst_.data(), burst_.size());
    burst_.clear();
  }

  pseudo_terminal::Pair pty_;
  const int master_;
  SerialHandle port_;
  TraceLog& trace_;
  std::atomic<bool> stop_{false};
  std::mutex burstMutex_;
  std::vector<std::uint8_t> burst_;  // received, not yet in the trace
  std::chrono::system_clock::time_point burstStart_;
  std::thread toPort_;
  std::thread fromPort_;
};

}  // namespace

std::string TraceRelayUnavailable() { return ""; }

std::unique_ptr<TraceRelay> StartTraceRelay(const std::string& port, const LineParameters& line,
                                            TraceLog& trace, std::string* error) {
  SerialHandle handle = kSerialNoHandle;
  const LineSettings settings = DriverSettings(line);
  if ((RateSetOnDevice(line) && !SetDeviceRate(port, line.baudRate)) ||
      SerialOpen(port.c_str(), &settings, kPortOptions, &handle) != kSerialOk) {
    *error = "cannot open it: " + PortOpenHint(port);
    return nullptr;
  }
  pseudo_terminal::Pair pty;
  if (!pseudo_terminal::OpenRaw(pty)) {
    SerialClose(handle);
    *error = "no pseudo-terminal to trace through";
    return nullptr;
  }
  return std::make_unique<PtyRelay>(pty, handle, trace, line.baudRate);
}

}  // namespace hostside
