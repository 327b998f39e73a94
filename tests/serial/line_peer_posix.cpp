// The native line: a pseudo-terminal pair, opened afresh for every test.
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "serial/posix_baud_rate.h"
#include "serial/posix_termios.h"
#include "serial/pseudo_terminal.h"
#include "serial/pty_peer.h"
#include "support/eventually.h"

const int kLowerCaseNulOpenResult = kSerialOpenFailed;  // there is no /dev/nul

std::unique_ptr<LinePeer> ConnectLinePeer(std::string* whyNot) { return PtyPeer::Open(whyNot); }

// Opening fails only when no pseudo-terminal pair can be had. errno is read straight after the
// failed OpenRaw, and the reason becomes the test's skip message.
std::unique_ptr<PtyPeer> PtyPeer::Open(std::string* whyNot) {
  pseudo_terminal::Pair pty;
  if (!pseudo_terminal::OpenRaw(pty)) {
    *whyNot = "no pseudo-terminal: errno " + std::to_string(errno);
    return nullptr;
  }
  // The peer takes over both descriptors of the pair: the destructor closes the slave, and HangUp
  // closes the master.
  return std::unique_ptr<PtyPeer>(new PtyPeer(pty.master, pty.slave, pty.path));
}

PtyPeer::PtyPeer(int master, int slave, std::string slavePath)
    : master_(master), slave_(slave), slavePath_(std::move(slavePath)) {}

// HangUp first, which skips the master if a test already hung up, then the slave.
PtyPeer::~PtyPeer() {
  HangUp();
  close(slave_);
}

// Loops because a write on the master may take only part of the bytes. An interrupted write is
// retried, and any other error answers false.
bool PtyPeer::Send(const Bytes& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = write(master_, bytes.data() + sent, bytes.size() - sent);
    if (n < 0 && errno != EINTR) return false;
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Gathers up to `count` bytes over several reads, all bounded by one deadline, so the whole call
// lasts about `timeoutMs` at most. It returns only what came: 3 of 8 bytes within the wait give a
// 3-byte vector.
Bytes PtyPeer::Receive(std::size_t count, int timeoutMs) {
  Bytes received(count);
  std::size_t got = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (got < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{master_, POLLIN, 0};
    // The time left is worked out again each pass, so partial reads share the one wait. A timeout,
    // a poll error, end of file or a failed read ends the gathering.
    if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = read(master_, received.data() + got, count - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  received.resize(got);
  return received;
}

// The handle is not used: the framing is read from the slave side of the pair through the same
// decoding the library's termios code provides.
ObservedLine PtyPeer::LineOf(SerialHandle) const {
  const termios attributes = Attributes();
  ObservedLine line;
  serial_platform::ReadBaudRate(slave_, line.baudRate);
  line.dataBits = serial_platform::DataBitsOf(attributes.c_cflag);
  line.parity = serial_platform::ParityOf(attributes.c_cflag);
  line.stopBits = serial_platform::StopBitsOf(attributes.c_cflag);
  return line;
}

// The flags are set on the terminal itself, not on a descriptor, so they are still in force when
// the library opens the slave path later.
void PtyPeer::LeaveXonXoffOn() {
  termios attributes = Attributes();
  attributes.c_iflag |= IXON | IXOFF | IXANY;
  SetAttributes(attributes);
}

// Value-initialised, so no field is left indeterminate whatever tcgetattr does.
termios PtyPeer::Attributes() const {
  termios attributes{};
  tcgetattr(slave_, &attributes);
  return attributes;
}

// TCSANOW applies the change at once, without waiting for output to drain.
void PtyPeer::SetAttributes(const termios& attributes) { tcsetattr(slave_, TCSANOW, &attributes); }

// Polls every 2 ms until `reached` accepts the count of bytes waiting on the slave, or the time
// runs out. A failing ioctl counts as not reached.
template <class Reached>
bool PtyPeer::WaitForPending(Reached reached, int timeoutMs) const {
  const auto pendingReached = [&] {
    int pending = 0;
    return ioctl(slave_, FIONREAD, &pending) == 0 && reached(pending);
  };
  return test_support::Eventually(pendingReached, std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(2));
}

// True once at least `count` bytes the peer sent wait unread on the library's side.
bool PtyPeer::WaitUntilPending(int count, int timeoutMs) const {
  return WaitForPending([count](int pending) { return pending >= count; }, timeoutMs);
}

// True once the library's side has taken every byte that was waiting.
bool PtyPeer::WaitUntilAllRead(int timeoutMs) const {
  return WaitForPending([](int pending) { return pending == 0; }, timeoutMs);
}

// Closing the master hangs the line up for the holder of the slave. Setting -1 stops the
// destructor or a second call from closing it again.
void PtyPeer::HangUp() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}
