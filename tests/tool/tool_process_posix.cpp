#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

#include "support/child_process.h"
#include "tool/tool_process.h"

namespace {

constexpr auto kLongestRun = std::chrono::minutes(3);

struct Channel {
  int fd;
  std::string* text;
};

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Sends the run's signals as what they wait for shows.
class Signaller {
 public:
  Signaller(pid_t child, const std::vector<ToolRun::Signal>& signals) : child_(child), signals_(signals) {}

  void Watch(const std::string& out, const std::string& err) {
    if (next_ >= signals_.size()) return;
    const ToolRun::Signal& signal = signals_[next_];
    const std::size_t seen = Occurrences(out, signal.after) + Occurrences(err, signal.after);
    if (seen <= seenBefore_) return;
    kill(child_, signal.number);
    ++next_;
    seenBefore_ = next_ < signals_.size()
                      ? Occurrences(out, signals_[next_].after) + Occurrences(err, signals_[next_].after)
                      : 0;
  }

 private:
  pid_t child_;
  const std::vector<ToolRun::Signal>& signals_;
  std::size_t next_ = 0;
  std::size_t seenBefore_ = 0;
};

// Reads both outputs until both are closed (a terminal says EIO instead),
// interrupting the child once when asked to, and signalling it as the run says.
void Drain(Channel out, Channel err, pid_t child, int interruptAfterMs, Signaller& signaller) {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + kLongestRun;
  bool interrupted = interruptAfterMs == 0;
  Channel channels[2] = {out, err};
  int open = 2;
  while (open > 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      ADD_FAILURE() << "torva did not finish in time";
      return;
    }
    if (!interrupted && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(interruptAfterMs)) {
      kill(child, SIGINT);
      interrupted = true;
    }
    signaller.Watch(*out.text, *err.text);
    pollfd fds[2] = {{channels[0].fd, POLLIN, 0}, {channels[1].fd, POLLIN, 0}};
    if (poll(fds, 2, 20) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (channels[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(channels[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        channels[i].text->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(channels[i].fd);
        channels[i].fd = -1;
        --open;
      }
    }
  }
}

// Waits until the terminal is (or is no longer) in the raw mode a line
// editor reads keys in; false when it does not come to that in `patience`.
bool AwaitRawMode(int master, bool raw, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    termios mode{};
    if (tcgetattr(master, &mode) == 0 && ((mode.c_lflag & ICANON) == 0) == raw) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Types `text` line by line as a person would: each when the line editor
// waits for keys, so that its key sequences reach it as keys.
void TypeLines(int master, std::string text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
    start = end == std::string::npos ? text.size() : end + 1;
    // Without a line editor the terminal stays as it is: typed all the same.
    AwaitRawMode(master, true, std::chrono::seconds(5));
    if (write(master, line.data(), line.size()) < 0) return;
    AwaitRawMode(master, false, std::chrono::seconds(2));
  }
}

}  // namespace

std::vector<std::string> SimulatedLineOptions() { return {}; }

std::string SimulatedLineNotice() {
  return "torva: no --port given: using the built-in simulated line (machines 01-05)\n";
}

std::string MissingPort() { return "/tmp/torva-tests/no-such-port"; }

std::string HintedAddress(const std::string& address) { return "'" + address + "'"; }

std::string ToolPath() {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  const std::string path(self, length > 0 ? static_cast<std::size_t>(length) : 0);
  return path.substr(0, path.rfind('/') + 1) + "torva";
}

ToolResult RunTool(const std::vector<std::string>& arguments, const ToolRun& run) {
  int input[2], output[2], errors[2];
  if (run.inputOnTerminal) {
    // input[1] stays the writing end: here the terminal's master side.
    EXPECT_EQ(openpty(&input[1], &input[0], nullptr, nullptr, nullptr), 0);
  } else {
    EXPECT_EQ(pipe(input), 0);
  }
  EXPECT_EQ(pipe(errors), 0);
  if (run.outputOnTerminal) {
    winsize size{static_cast<unsigned short>(run.terminalRows), static_cast<unsigned short>(run.terminalColumns), 0, 0};
    EXPECT_EQ(openpty(&output[0], &output[1], nullptr, nullptr, run.terminalRows > 0 ? &size : nullptr), 0);
  } else {
    EXPECT_EQ(pipe(output), 0);
  }
  test_support::ChildCommand tool(ToolPath(), arguments);
  for (const auto& [name, value] : run.environment) tool.environment.push_back(name + "=" + value);
  tool.beforeExec = [&] {
    const bool led = dup2(input[0], STDIN_FILENO) == STDIN_FILENO && dup2(output[1], STDOUT_FILENO) == STDOUT_FILENO &&
                     dup2(errors[1], STDERR_FILENO) == STDERR_FILENO;
    for (int fd : {input[0], input[1], output[0], output[1], errors[0], errors[1]}) close(fd);
    return led;
  };
  const pid_t child = test_support::StartChild(tool);
  close(input[0]);
  close(output[1]);
  close(errors[1]);
  signal(SIGPIPE, SIG_IGN);
  std::thread typist;
  if (run.inputOnTerminal) {
    // A terminal's master side stays open until the end: closing it hangs up on the child.
    typist = std::thread(TypeLines, input[1], run.input);
  } else {
    if (!run.input.empty() && write(input[1], run.input.data(), run.input.size()) < 0) ADD_FAILURE() << "stdin";
    close(input[1]);
  }
  ToolResult result;
  Signaller signaller(child, run.signals);
  Drain({output[0], &result.out}, {errors[0], &result.err}, child, run.interruptAfterMs, signaller);
  int status = 0;
  waitpid(child, &status, 0);
  if (typist.joinable()) typist.join();
  if (run.inputOnTerminal) close(input[1]);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}
