/*
 * Relays bytes between the host's pseudo-terminal and the simulator's on two threads, one per
 * direction. Each thread writes every chunk it reads to the other end and then to the tap's
 * master. Both writes happen under one mutex, so the tap gets each chunk whole, in the order the
 * chunks crossed. The constructor opens all three terminals before either relay starts. The
 * destructor stops and joins both relays before it ends the simulator thread and closes the
 * descriptors they use. A listener's settings are read from the tap's slave, and what it writes or
 * echoes is read from the tap's master.
 */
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
#include "serial/pseudo_terminal.h"
#include "support/eventually.h"

namespace {

// How long a relay waits for input before it checks stop_ again, so each join in the destructor
// waits about this long at most; it is also AwaitListener's polling step.
constexpr int kPollSliceMs = 10;

// A pair as a fresh terminal is: echoing, cooked.
std::string OpenCookedPair(int* master, int* slave) {
  // No termios is passed to openpty, so the pair keeps the system defaults, echo included, which
  // AwaitListener's test depends on.
  char path[256] = {};
  if (openpty(master, slave, path, nullptr, nullptr) != 0) throw std::runtime_error("no pseudo-terminal");
  return path;
}

// Retries only on EINTR and gives up on any other error or a zero-length write; on the
// non-blocking tap master a full buffer fails with EAGAIN, so the rest of that chunk is dropped.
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
  if (!pseudo_terminal::OpenRaw(host_)) throw std::runtime_error("no pseudo-terminal for the host");
  hostPort_ = hostside::DriverPortName(host_.path);
  tapPort_ = OpenCookedPair(&tapMaster_, &tapSlave_);
  // No listener must hold the relay up: what the tap cannot take is dropped.
  fcntl(tapMaster_, F_SETFL, O_NONBLOCK);
  std::string simulatorPort;
  std::unique_ptr<sim::Line> simulatorEnd = sim::OpenPseudoTerminal(&simulatorPort);
  if (!simulatorEnd) throw std::runtime_error("no pseudo-terminal for the simulator");
  // The relay opens the simulator's slave itself and makes it raw so frames pass unaltered; in
  // cooked mode the line discipline could hold bytes back until a newline or rewrite them.
  simulatorSide_ = open(simulatorPort.c_str(), O_RDWR | O_NOCTTY);
  if (simulatorSide_ < 0) throw std::runtime_error("cannot open " + simulatorPort);
  pseudo_terminal::MakeRaw(simulatorSide_);
  serving_ = std::make_unique<sim::SimulatorThread>(simulator, std::move(simulatorEnd));
  toSimulator_ = std::thread([this] { Forward(host_.master, simulatorSide_); });
  toHost_ = std::thread([this] { Forward(simulatorSide_, host_.master); });
}

// stop_ is set and both relays joined before serving_ and the descriptors go, so neither relay can
// read or write a closed descriptor.
TappedLine::~TappedLine() {
  stop_ = true;
  toSimulator_.join();
  toHost_.join();
  serving_.reset();
  pseudo_terminal::Close(host_);
  for (int fd : {simulatorSide_, tapMaster_, tapSlave_}) close(fd);
}

// A poll timeout, a poll without POLLIN or a failed read just loops back to test stop_; the lock
// spans both writes so the other direction cannot slip a chunk in between.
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

// A fresh pair echoes, so seeing ECHO cleared on the slave means some listener has configured the
// tap.
bool TappedLine::AwaitListener(int limitMs) const {
  const auto echoOff = [this] {
    termios attributes{};
    return tcgetattr(tapSlave_, &attributes) == 0 && (attributes.c_lflag & ECHO) == 0;
  };
  return test_support::Eventually(echoOff, std::chrono::milliseconds(limitMs), std::chrono::milliseconds(kPollSliceMs));
}

// If tcgetattr fails, attributes stay zeroed and 0 is returned.
unsigned TappedLine::tapControlFlags() const {
  termios attributes{};
  tcgetattr(tapSlave_, &attributes);
  return attributes.c_cflag;
}

// Drains the non-blocking master until read gives 0 or fails (EAGAIN once empty), so each call
// returns only bytes not taken by an earlier call.
std::vector<std::uint8_t> TappedLine::WrittenByListener() const {
  std::vector<std::uint8_t> written;
  std::uint8_t buffer[256];
  for (ssize_t got = read(tapMaster_, buffer, sizeof buffer); got > 0; got = read(tapMaster_, buffer, sizeof buffer)) {
    written.insert(written.end(), buffer, buffer + got);
  }
  return written;
}
