#include "monitor/tapped_line.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "hostlib/port_names.h"

namespace {

constexpr int kPollSliceMs = 10;

void MakeRaw(int fd) {
  termios attributes{};
  tcgetattr(fd, &attributes);
  cfmakeraw(&attributes);
  attributes.c_cflag |= CLOCAL | CREAD;
  tcsetattr(fd, TCSANOW, &attributes);
}

std::string OpenPair(int* master, int* slave) {
  char path[256] = {};
  if (openpty(master, slave, path, nullptr, nullptr) != 0) throw std::runtime_error("no pseudo-terminal");
  return path;
}

void WriteAll(int fd, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = write(fd, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
}

}  // namespace

TappedLine::TappedLine(sim::Simulator& simulator) {
  hostPort_ = hostside::DriverPortName(OpenPair(&hostMaster_, &hostSlave_));
  MakeRaw(hostSlave_);
  tapPort_ = OpenPair(&tapMaster_, &tapSlave_);
  // No listener must hold the relay up: what the tap cannot take is dropped.
  fcntl(tapMaster_, F_SETFL, O_NONBLOCK);
  std::string simulatorPort;
  std::unique_ptr<sim::Line> simulatorEnd = sim::OpenPseudoTerminal(&simulatorPort);
  if (!simulatorEnd) throw std::runtime_error("no pseudo-terminal for the simulator");
  simulatorSide_ = open(simulatorPort.c_str(), O_RDWR | O_NOCTTY);
  if (simulatorSide_ < 0) throw std::runtime_error("cannot open " + simulatorPort);
  MakeRaw(simulatorSide_);
  serving_ = std::make_unique<sim::SimulatorThread>(simulator, std::move(simulatorEnd));
  toSimulator_ = std::thread([this] { Forward(hostMaster_, simulatorSide_); });
  toHost_ = std::thread([this] { Forward(simulatorSide_, hostMaster_); });
}

TappedLine::~TappedLine() {
  stop_ = true;
  toSimulator_.join();
  toHost_.join();
  serving_.reset();
  for (int fd : {hostMaster_, hostSlave_, simulatorSide_, tapMaster_, tapSlave_}) close(fd);
}

void TappedLine::Forward(int from, int to) {
  std::uint8_t buffer[256];
  while (!stop_) {
    pollfd waiting{from, POLLIN, 0};
    if (poll(&waiting, 1, kPollSliceMs) <= 0 || (waiting.revents & POLLIN) == 0) continue;
    const ssize_t got = read(from, buffer, sizeof buffer);
    if (got <= 0) continue;
    std::lock_guard lock(tapMutex_);
    WriteAll(to, buffer, static_cast<std::size_t>(got));
    WriteAll(tapMaster_, buffer, static_cast<std::size_t>(got));
  }
}

bool TappedLine::AwaitListener(int limitMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    termios attributes{};
    if (tcgetattr(tapSlave_, &attributes) == 0 && (attributes.c_lflag & ECHO) == 0) return true;
    poll(nullptr, 0, kPollSliceMs);
  }
  return false;
}

unsigned TappedLine::tapControlFlags() const {
  termios attributes{};
  tcgetattr(tapSlave_, &attributes);
  return attributes.c_cflag;
}

std::vector<std::uint8_t> TappedLine::WrittenByListener() const {
  std::vector<std::uint8_t> written;
  std::uint8_t buffer[256];
  for (ssize_t got = read(tapMaster_, buffer, sizeof buffer); got > 0; got = read(tapMaster_, buffer, sizeof buffer)) {
    written.insert(written.end(), buffer, buffer + got);
  }
  return written;
}
