/*
 * Relays bytes between a pseudo-terminal that the driver opens and a TCP connection to a device
 * server, on one background thread per link. StartDeviceServerLink opens a raw pseudo-terminal and
 * a wake pipe, and the constructor starts Run. Run connects and serves until the connection ends;
 * when it cannot connect, it marks the link away, drops what the driver writes and retries with
 * doubling waits. For rfc2217, TelnetComPort supplies the greeting, escapes outgoing bytes and
 * splits incoming ones into line data and answers. Callers read status_ under mutex_, and settled_
 * lets WaitReady return once the first attempt ends either way.
 */
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "hostlib/device_server.h"
#include "hostlib/port_names.h"
#include "hostlib/telnet_com_port.h"
#include "serial/pseudo_terminal.h"

namespace hostside {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 1024;
// A connection whose peer stopped acknowledging is given up after this long,
// and an idle one is probed, so that a server that lost power is noticed.
constexpr int kUnacknowledgedLimitMs = 10000;
// An idle connection is probed after 10 s and then every 5 s, and it is given up after 3
// unanswered probes, about 25 s in all.
constexpr int kKeepAliveIdleSeconds = 10;
constexpr int kKeepAliveIntervalSeconds = 5;
constexpr int kKeepAliveProbes = 3;
// A send that makes no progress for 2 s fails instead of holding the relay thread.
constexpr int kSendTimeoutSeconds = 2;

std::string ErrorText(int error) { return std::strerror(error); }

int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // The clamp to 0..60000 makes a passed deadline give a poll that returns at once, and it keeps
  // the cast to int from overflowing.
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

void SetOption(int fd, int level, int name, int value) { setsockopt(fd, level, name, &value, sizeof value); }

void TuneConnection(int fd) {
  SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);  // a request goes out whole, at once
  SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdleSeconds);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes);
  SetOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, kUnacknowledgedLimitMs);
  const timeval sendTimeout{kSendTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
}

// send may take only part of the span, so the loop sends the rest. It retries on EINTR and returns
// false on any other error or on zero. MSG_NOSIGNAL makes a closed peer give EPIPE instead of
// SIGPIPE.
bool SendAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(sent));
  }
  return true;
}

class PtyDeviceServerLink final : public DeviceServerLink {
 public:
  PtyDeviceServerLink(const DeviceServerAddress& address, const LineParameters& line, int master, int slave,
                      std::string path, int wakeRead, int wakeWrite)
      : address_(address), line_(line), master_(master), slave_(slave), path_(std::move(path)),
        wakeRead_(wakeRead), wakeWrite_(wakeWrite) {
    thread_ = std::thread([this] { Run(); });
  }

  ~PtyDeviceServerLink() override {
    // stop_ alone cannot end a poll that waits forever. The byte in the wake pipe makes every poll
    // that watches wakeRead_ return, and since it is never read, later polls return at once too.
    stop_ = true;
    const std::uint8_t wake = 1;
    [[maybe_unused]] const ssize_t written = write(wakeWrite_, &wake, 1);
    thread_.join();
    // The descriptors are closed only after join, so the thread never polls a closed descriptor.
    for (const int fd : {wakeRead_, wakeWrite_, slave_, master_}) close(fd);
  }

  const std::string& driverSide() const override { return path_; }
  const DeviceServerAddress& address() const override { return address_; }

  DeviceServerStatus Status() const override {
    std::lock_guard lock(mutex_);
    return status_;
  }

  DeviceServerStatus WaitReady(std::chrono::milliseconds wait) override {
    std::unique_lock lock(mutex_);
    settledChanged_.wait_for(lock, wait, [this] { return settled_; });
    return status_;
  }

 private:
  void Run() {
    std::chrono::milliseconds backOff = kFirstReconnectWait;
    while (!stop_) {
      std::string error;
      const int connection = Connect(&error);
      if (connection >= 0) {
        backOff = kFirstReconnectWait;
        Serve(connection);
        close(connection);
        continue;  // at once: a server that restarted is usually back
      }
      SetAway(error);
      // While the link is away, the driver's writes are read and counted instead of filling the
      // pseudo-terminal. The waits run 250, 500, 1000, 2000, 4000 and then 5000 ms, and a
      // connection resets them.
      DropDriverBytesUntil(Clock::now() + backOff);
      backOff = std::min(backOff * 2, kLongestReconnectWait);
    }
  }

  // A connected socket, or -1 with the reason; bytes the driver sends meanwhile are dropped.
  int Connect(std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int lookup = getaddrinfo(address_.host.c_str(), std::to_string(address_.port).c_str(), &hints, &found);
    if (lookup != 0) {
      *error = "cannot find the host " + address_.host + " (" + gai_strerror(lookup) + ")";
      return -1;
    }
    int connection = -1;
    // Each address from the lookup is tried in order until one connects; error keeps the last
    // failure's reason.
    for (addrinfo* candidate = found; candidate != nullptr && connection < 0 && !stop_; candidate = candidate->ai_next) {
      connection = ConnectTo(*candidate, error);
    }
    freeaddrinfo(found);
    return connection;
  }

  int ConnectTo(const addrinfo& candidate, std::string* error) {
    // The socket is non-blocking so that connect can be bounded by kConnectTimeout while the
    // driver's bytes are drained.
    const int fd = socket(candidate.ai_family, candidate.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, candidate.ai_protocol);
    if (fd < 0) {
      *error = ErrorText(errno);
      return -1;
    }
    if (connect(fd, candidate.ai_addr, candidate.ai_addrlen) != 0 && errno != EINPROGRESS) {
      *error = ErrorText(errno);
      close(fd);
      return -1;
    }
    if (!WaitWritable(fd, Clock::now() + kConnectTimeout)) {
      *error = stop_ ? "stopped" : "no connection within " + std::to_string(kConnectTimeout.count() / 1000) + " s";
      close(fd);
      return -1;
    }
    int failure = 0;
    socklen_t length = sizeof failure;
    // Writability only shows that the attempt ended; SO_ERROR tells whether it ended connected or,
    // for example, refused.
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length);
    if (failure != 0) {
      *error = ErrorText(failure);
      close(fd);
      return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    TuneConnection(fd);
    return fd;
  }

  bool WaitWritable(int fd, Clock::time_point deadline) {
    while (!stop_ && Clock::now() < deadline) {
      pollfd waits[] = {{fd, POLLOUT, 0}, {master_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
      // A time-out or an interrupted poll just loops, and the while condition ends the wait at the
      // deadline or on stop.
      if (poll(waits, 3, MillisecondsUntil(deadline)) <= 0) continue;
      if (waits[1].revents & POLLIN) DropDriverBytes();
      // Any event on the socket, an error or hang-up included, ends the wait; ConnectTo then reads
      // SO_ERROR to tell which.
      if (waits[0].revents != 0) return true;
    }
    return false;
  }

  void DropDriverBytesUntil(Clock::time_point deadline) {
    while (!stop_ && Clock::now() < deadline) {
      pollfd waits[] = {{master_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
      if (poll(waits, 2, MillisecondsUntil(deadline)) > 0 && (waits[0].revents & POLLIN)) DropDriverBytes();
    }
  }

  void DropDriverBytes() {
    std::uint8_t buffer[kChunk];
    const ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) return;
    std::lock_guard lock(mutex_);
    status_.droppedWhileAway += static_cast<std::uint64_t>(got);
  }

  // Relays until the connection ends or the link stops.
  void Serve(int connection) {
    TelnetComPort telnet(line_);
    const bool rfc2217 = address_.kind == DeviceServerKind::kRfc2217;
    // Only rfc2217 opens with a greeting; a raw TCP server gets the driver's bytes unchanged.
    if (rfc2217 && !SendAll(connection, telnet.Greeting())) {
      SetAway("the connection failed at once: " + ErrorText(errno));
      return;
    }
    // For rfc2217 the link is not settled yet: that waits for the server's confirmation or for
    // kSettingsConfirmTimeout.
    SetConnected(rfc2217);
    const Clock::time_point confirmBy = Clock::now() + kSettingsConfirmTimeout;
    bool confirmationDue = rfc2217;
    std::string ended;
    while (!stop_ && ended.empty()) {
      pollfd waits[] = {{master_, POLLIN, 0}, {connection, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
      // Poll waits indefinitely unless a confirmation is still due. Then it wakes by confirmBy, so
      // the time-out is noticed even when no bytes move.
      const int timeout = confirmationDue ? MillisecondsUntil(confirmBy) : -1;
      poll(waits, 3, timeout);
      if (waits[0].revents & POLLIN) ended = ToServer(connection, rfc2217);
      // The server is read only if sending did not already end the connection. Any revents,
      // hang-up and error included, leads to a recv that reports what happened.
      if (ended.empty() && waits[1].revents != 0) ended = FromServer(connection, rfc2217, telnet);
      if (confirmationDue && (telnet.SettingsConfirmed() || Clock::now() >= confirmBy)) {
        confirmationDue = false;
        SettingsOutcome(telnet);
      }
    }
    if (!stop_) SetAway(ended);
  }

  std::string ToServer(int connection, bool rfc2217) {
    std::uint8_t buffer[kChunk];
    const ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) return "";
    const std::span<const std::uint8_t> bytes(buffer, static_cast<std::size_t>(got));
    // The count kept is of the driver's bytes, before TelnetComPort::Escape adds to them.
    escaped_.clear();
    if (rfc2217) TelnetComPort::Escape(bytes, escaped_);
    const bool sent = SendAll(connection, rfc2217 ? std::span<const std::uint8_t>(escaped_) : bytes);
    if (!sent) return "sending to it failed: " + ErrorText(errno);
    std::lock_guard lock(mutex_);
    status_.bytesToServer += bytes.size();
    return "";
  }

  std::string FromServer(int connection, bool rfc2217, TelnetComPort& telnet) {
    std::uint8_t buffer[kChunk];
    const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
    // A server that sends a reply in several small segments with Nagle's
    // algorithm on waits for each to be acknowledged: acknowledge at once,
    // never after the delayed acknowledgement's 40 ms. The kernel clears the
    // flag as it goes, so it is set after every read.
    SetOption(connection, IPPROTO_TCP, TCP_QUICKACK, 1);
    // A recv of 0 means the peer closed. EINTR and EAGAIN are not failures and lead back to the
    // poll loop.
    if (got == 0) return "the device server closed the connection";
    if (got < 0) return errno == EINTR || errno == EAGAIN ? "" : "the connection failed: " + ErrorText(errno);
    const std::span<const std::uint8_t> bytes(buffer, static_cast<std::size_t>(got));
    if (!rfc2217) {
      ToDriver(bytes);
      return "";
    }
    lineBytes_.clear();
    answers_.clear();
    // The answers Receive produces go back to the server before the line data is passed to the
    // driver.
    telnet.Receive(bytes, lineBytes_, answers_);
    if (!answers_.empty() && !SendAll(connection, answers_)) return "sending to it failed: " + ErrorText(errno);
    ToDriver(lineBytes_);
    return "";
  }

  // The driver reads what it waits for; bytes that do not fit the
  // pseudo-terminal (nobody reads) are dropped rather than stall the relay.
  // The status is told first: by the time the driver has a reply, the
  // server's return is no longer what a failure may be.
  void ToDriver(std::span<const std::uint8_t> bytes) {
    {
      std::lock_guard lock(mutex_);
      status_.bytesFromServer += bytes.size();
      if (!bytes.empty()) status_.awayBefore.clear();
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t put = write(master_, bytes.data() + written, bytes.size() - written);
      if (put < 0 && errno == EINTR) continue;
      // On a full pseudo-terminal the non-blocking master gives EAGAIN, which ends the loop and
      // drops the rest.
      if (put <= 0) break;
      written += static_cast<std::size_t>(put);
    }
  }

  void SettingsOutcome(const TelnetComPort& telnet) {
    std::lock_guard lock(mutex_);
    if (!telnet.SettingsConfirmed()) {
      status_.problem = telnet.serverTakesComPort()
                            ? "did not confirm the line's settings (" + DescribeLine(line_) + ")"
                            : "did not take the COM-port option (RFC 2217): is it a raw TCP server? then name it tcp://";
    }
    Settle();
  }

  void SetConnected(bool awaitingConfirmation) {
    std::lock_guard lock(mutex_);
    status_.connected = true;
    // On a reconnection, the earlier reason moves into awayBefore before problem is cleared, and
    // FailedExchangeTrouble reports it until a reply arrives.
    if (status_.connections > 0) status_.awayBefore = status_.problem;  // back again
    status_.problem.clear();
    ++status_.connections;
    if (!awaitingConfirmation) Settle();
  }

  void SetAway(const std::string& why) {
    std::lock_guard lock(mutex_);
    status_.connected = false;
    status_.problem = why;
    Settle();
  }

  void Settle() {
    settled_ = true;
    settledChanged_.notify_all();
  }

  const DeviceServerAddress address_;
  const LineParameters line_;
  const int master_;
  const int slave_;  // held open so that the relay never sees the driver's side closed
  const std::string path_;
  const int wakeRead_;
  const int wakeWrite_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable settledChanged_;
  bool settled_ = false;  // the first attempt came to an end, either way
  DeviceServerStatus status_;
  // The relay thread's buffers, kept so that a request or reply takes no memory.
  std::vector<std::uint8_t> escaped_;
  std::vector<std::uint8_t> lineBytes_;
  std::vector<std::uint8_t> answers_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<DeviceServerLink> StartDeviceServerLink(const DeviceServerAddress& address,
                                                        const LineParameters& line) {
  pseudo_terminal::Pair pty;
  if (!pseudo_terminal::OpenRaw(pty)) {
    throw LineError(LineProblem::kNoPseudoTerminal, "no pseudo-terminal for the device server: " + ErrorText(errno));
  }
  // With a non-blocking master, the relay's reads and writes take only what is there and never
  // stall the thread.
  fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
  int wake[2] = {-1, -1};
  if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    const std::string why = ErrorText(errno);
    // No link owns the pseudo-terminal yet, so it is closed here before throwing.
    pseudo_terminal::Close(pty);
    throw LineError(LineProblem::kCannotOpen, "cannot start the device server's relay: " + why);
  }
  return std::make_unique<PtyDeviceServerLink>(address, line, pty.master, pty.slave, pty.path, wake[0], wake[1]);
}

}  // namespace hostside
