// The control channels on POSIX: standard input and a Unix-domain socket,
// read by one thread that polls them all.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <thread>

#include "sim/control_channel.h"
#include "sim/control_commands.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

// The reading thread looks at its stop flag this often.
constexpr int kPollSliceMs = 50;
// A line longer than any command (ten thousand register values) is refused.
constexpr std::size_t kLongestLine = 128 * 1024;
// A connection that does not take its replies this long is dropped.
constexpr int kSendPatienceMs = 1000;
// How long the client waits for the simulator's replies.
constexpr int kReplyPatienceMs = 10'000;
// A reader in the background of its terminal is read again after this.
constexpr auto kBackgroundRest = std::chrono::seconds(1);

std::string SystemError() { return std::strerror(errno); }

void SetTimeout(int fd, int option, int ms) {
  timeval patience{ms / 1000, (ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, option, &patience, sizeof patience);
}

// Writes all of `text`; false when the other end is gone or stalls.
bool WriteAll(int fd, bool socket, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t sent = socket ? send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL)
                                : write(fd, text.data() + done, text.size() - done);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    done += static_cast<std::size_t>(sent);
  }
  return true;
}

// Command lines as they arrive on one descriptor, answered one by one.
class Reader {
 public:
  // A socket `fd` is read and answered, and closed with the reader;
  // standard input is answered on standard output and left open.
  Reader(Simulator& simulator, int fd, bool socket) : session_(simulator), fd_(fd), socket_(socket) {}
  ~Reader() {
    if (socket_) close(fd_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  int fd() const { return fd_; }
  bool Resting() const { return Clock::now() < restUntil_; }

  // Reads what has come and answers its whole lines; false when done (the
  // input ended or the other end went away).
  bool ReadAndAnswer() {
    char buffer[4096];
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EIO && !socket_) {
      // A terminal that this process is in the background of (SIGTTIN ignored).
      restUntil_ = Clock::now() + kBackgroundRest;
      return true;
    }
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    if (got == 0) {
      Answer(pending_);  // a last line without its line end
      return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
      const std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!Answer(line)) return false;
    }
    if (pending_.size() <= kLongestLine) return true;
    pending_.clear();
    return Send("error: a line longer than " + std::to_string(kLongestLine) + " characters");
  }

 private:
  bool Answer(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string reply = session_.Run(line);
    return reply.empty() || Send(reply);
  }

  bool Send(const std::string& reply) { return WriteAll(socket_ ? fd_ : STDOUT_FILENO, socket_, reply + "\n"); }

  ControlSession session_;
  int fd_;
  bool socket_;
  std::string pending_;
  Clock::time_point restUntil_{};
};

// A socket at `path` that nobody answers on is left over from a simulator
// that ended without removing it: it is removed. False with `*error` when
// the path is anything else.
bool RemoveStaleSocket(const std::string& path, const sockaddr_un& address, std::string* error) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) {
    *error = "cannot make the control socket " + path + ": the path exists and is not a socket";
    return false;
  }
  const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool served = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  if (served) {
    *error = "another simulator takes commands on " + path;
    return false;
  }
  unlink(path.c_str());
  return true;
}

bool AddressOf(const std::string& path, sockaddr_un* address, std::string* error) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address->sun_path) {
    *error = "the control socket's path '" + path + "' is empty or longer than " +
             std::to_string(sizeof address->sun_path - 1) + " bytes";
    return false;
  }
  std::copy(path.begin(), path.end(), address->sun_path);
  return true;
}

// A listening socket at `path`, or -1 with `*error`.
int Listen(const std::string& path, std::string* error) {
  sockaddr_un address{};
  if (!AddressOf(path, &address, error)) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const auto bindTo = [&] { return bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0; };
  bool bound = fd >= 0 && bindTo();
  if (!bound && errno == EADDRINUSE) {
    if (!RemoveStaleSocket(path, address, error)) {
      close(fd);
      return -1;
    }
    bound = bindTo();
  }
  if (!bound || listen(fd, SOMAXCONN) != 0) {
    *error = "cannot make the control socket " + path + ": " + SystemError();
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

class PosixControlChannels : public ControlChannels {
 public:
  PosixControlChannels(Simulator& simulator, bool standardInput, int listener, std::string socketPath)
      : simulator_(simulator), standardInput_(standardInput), listener_(listener), socketPath_(std::move(socketPath)) {}

  ~PosixControlChannels() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    readers_.clear();
    if (listener_ < 0) return;
    close(listener_);
    unlink(socketPath_.c_str());
  }

  void Start() override {
    if (standardInput_) {
      // Read in the background of its terminal, standard input says EIO
      // instead of stopping the whole simulator.
      if (isatty(STDIN_FILENO)) signal(SIGTTIN, SIG_IGN);
      readers_.push_back(std::make_unique<Reader>(simulator_, STDIN_FILENO, false));
    }
    thread_ = std::thread([this] { Serve(); });
  }

 private:
  void Serve() {
    while (!stop_) {
      std::vector<pollfd> waiting{{listener_, POLLIN, 0}};
      for (const auto& reader : readers_) waiting.push_back({reader->Resting() ? -1 : reader->fd(), POLLIN, 0});
      if (poll(waiting.data(), waiting.size(), kPollSliceMs) <= 0) continue;
      auto reader = readers_.begin();
      for (std::size_t i = 1; i < waiting.size(); ++i) {
        const bool done = waiting[i].revents != 0 && !(*reader)->ReadAndAnswer();
        reader = done ? readers_.erase(reader) : std::next(reader);
      }
      if (waiting[0].revents != 0) Accept();
    }
  }

  void Accept() {
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    SetTimeout(connection, SO_SNDTIMEO, kSendPatienceMs);
    readers_.push_back(std::make_unique<Reader>(simulator_, connection, true));
  }

  Simulator& simulator_;
  bool standardInput_;
  int listener_;  // -1 without a socket (poll passes it over)
  std::string socketPath_;
  std::list<std::unique_ptr<Reader>> readers_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

}  // namespace

std::unique_ptr<ControlChannels> OpenControlChannels(Simulator& simulator, const ControlPlaces& places,
                                                     std::string* error) {
  const int listener = places.socketPath.empty() ? -1 : Listen(places.socketPath, error);
  if (!places.socketPath.empty() && listener < 0) return nullptr;
  return std::make_unique<PosixControlChannels>(simulator, places.standardInput, listener, places.socketPath);
}

bool StandardInputIsInteractive() { return isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp(); }

bool SendControlLines(const std::string& path, const std::vector<std::string>& lines,
                      std::vector<std::string>* replies, std::string* error) {
  sockaddr_un address{};
  if (!AddressOf(path, &address, error)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    *error = "cannot reach the simulator's control socket " + path + " (" + SystemError() +
             "): check that torva-sim runs with --control-socket " + path;
    if (fd >= 0) close(fd);
    return false;
  }
  std::string request;
  for (const std::string& line : lines) request += line + "\n";
  SetTimeout(fd, SO_RCVTIMEO, kReplyPatienceMs);
  bool answered = WriteAll(fd, true, request) && shutdown(fd, SHUT_WR) == 0;
  std::string text;
  char buffer[4096];
  for (ssize_t got = 1; answered && got > 0;) {
    got = recv(fd, buffer, sizeof buffer, 0);
    if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
    answered = got >= 0;
  }
  close(fd);
  if (!answered) {
    *error = "the simulator on " + path + " did not answer within " + std::to_string(kReplyPatienceMs / 1000) + " s";
    return false;
  }
  *replies = Lines(text);
  return true;
}

}  // namespace sim
