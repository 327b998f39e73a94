/*
 * Builds the pseudo-terminal lines the benchmarks run on and gives each a port name the driver
 * accepts, reaching long device paths through short symbolic links in /tmp. The simulator's line
 * can be wrapped so that each successful write is reported with the time it returned. Constructors
 * throw std::runtime_error when a line cannot be opened or set up.
 */
#include "pty_pair.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "serial/pseudo_terminal.h"

namespace {

// Paths longer than this get a link; "/tmp/tb" plus at most four digits is at most 11 characters.
constexpr std::size_t kLongestPortName = 11;

std::string FreshLinkName() {
  static std::atomic<int> counter{0};
  // The process id times 8 plus a per-process counter, kept to four digits: pid 1234 with counter
  // 2 gives /tmp/tb9874. The modulo lets names repeat, which is why the constructor unlinks before
  // linking.
  return "/tmp/tb" + std::to_string((getpid() * 8 + counter++) % 10000);
}

// The simulator's end of the line, with its writes shown as they leave.
class WatchedLine : public sim::Line {
 public:
  WatchedLine(std::unique_ptr<sim::Line> line, WriteWatcher watcher)
      : line_(std::move(line)), watcher_(std::move(watcher)) {}
  int Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override {
    return line_->Read(buffer, capacity, timeoutMs);
  }
  bool Write(const std::uint8_t* bytes, std::size_t count) override {
    const bool written = line_->Write(bytes, count);
    // The watcher sees only writes the inner line reports as done, stamped after the write has
    // returned.
    if (written) watcher_(std::chrono::steady_clock::now(), bytes, count);
    return written;
  }
  void Close() override { line_->Close(); }

 private:
  std::unique_ptr<sim::Line> line_;
  WriteWatcher watcher_;
};

}  // namespace

PortName::PortName(const std::string& devicePath) : name_(devicePath) {
  if (devicePath.size() <= kLongestPortName) return;
  name_ = FreshLinkName();
  // Removes a leftover entry of the same name, since symlink fails when the name already exists.
  unlink(name_.c_str());
  if (symlink(devicePath.c_str(), name_.c_str()) != 0) {
    throw std::runtime_error("cannot link " + devicePath);
  }
  linked_ = true;
}

PortName::~PortName() {
  if (linked_) unlink(name_.c_str());
}

PtyPair::PtyPair() {
  if (!pseudo_terminal::OpenRaw(ends_)) throw std::runtime_error("no pseudo-terminal");
  // Only the master is made non-blocking. The pair is closed before throwing because a destructor
  // does not run for a constructor that throws.
  if (fcntl(ends_.master, F_SETFL, O_NONBLOCK) != 0) {
    pseudo_terminal::Close(ends_);
    throw std::runtime_error("cannot set up the pseudo-terminal");
  }
  name_ = std::make_unique<PortName>(ends_.path);
}

PtyPair::~PtyPair() { pseudo_terminal::Close(ends_); }

OpenedDevice::OpenedDevice(const std::string& devicePath)
    : fd_(open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
  // When the open succeeded but the raw setup failed, the descriptor is closed here for the same
  // reason.
  if (fd_ < 0 || !pseudo_terminal::MakeRaw(fd_)) {
    if (fd_ >= 0) close(fd_);
    throw std::runtime_error("cannot open " + devicePath);
  }
}

OpenedDevice::~OpenedDevice() { close(fd_); }

void SetLineRate(const std::string& devicePath, std::uint32_t baudRate) {
  // Only 19,200, 57,600 and 115,200 map to a speed. Any other rate maps to B0, which is then
  // reported as an error rather than applied.
  const speed_t speed = baudRate == 19200 ? B19200 : baudRate == 57600 ? B57600 : baudRate == 115200 ? B115200 : B0;
  // The device is opened only for this call and is closed when the function returns.
  const OpenedDevice device(devicePath);
  termios attributes{};
  if (speed == B0 || tcgetattr(device.fd(), &attributes) != 0 || cfsetspeed(&attributes, speed) != 0 ||
      tcsetattr(device.fd(), TCSANOW, &attributes) != 0) {
    throw std::runtime_error("cannot set " + devicePath + " to " + std::to_string(baudRate) + " baud");
  }
}

SimulatorOnPty::SimulatorOnPty() : SimulatorOnPty(WriteWatcher{}) {}

SimulatorOnPty::SimulatorOnPty(WriteWatcher watcher) {
  std::string path;
  std::unique_ptr<sim::Line> line = sim::OpenPseudoTerminal(&path);
  if (!line) throw std::runtime_error("no pseudo-terminal for the simulator");
  // Wraps the line only when a watcher is given, so the default constructor leaves writes
  // unwatched.
  if (watcher) line = std::make_unique<WatchedLine>(std::move(line), std::move(watcher));
  name_ = std::make_unique<PortName>(path);
  // The thread is declared after simulator_, so it is destroyed before the simulator it is handed.
  thread_ = std::make_unique<sim::SimulatorThread>(simulator_, std::move(line));
}
