#include "support/child_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string_view>

namespace test_support {
namespace {

// The test's environment with `added` in place of variables of the same name.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& added) {
  std::vector<std::string> variables = added;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view text(*variable);
    const std::string_view name = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const std::string& addition : added) replaced = replaced || addition.starts_with(name);
    if (!replaced) variables.emplace_back(text);
  }
  return variables;
}

std::vector<char*> NullEnded(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// In the child of a threaded program: system calls only, nothing allocated.
bool LeadTo(const std::string& path, int stream) {
  if (path.empty()) return true;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  return fd >= 0 && dup2(fd, stream) == stream;
}

bool LeadOutputs(const ChildCommand& command) {
  if (!LeadTo(command.outPath, STDOUT_FILENO)) return false;
  if (!command.errPath.empty() && command.errPath == command.outPath) {
    return dup2(STDOUT_FILENO, STDERR_FILENO) == STDERR_FILENO;
  }
  return LeadTo(command.errPath, STDERR_FILENO);
}

// Children still running when the test program ends are ended with it: one
// left behind would hold the program's output open, and whoever reads that
// output (the test runner) would wait for ever. A pid some test reaped itself
// is no child any more, and waitpid says so before anything is sent to it.
class ChildrenEndedAtExit {
 public:
  static void Add(pid_t child) {
    static const bool registered = std::atexit(EndRemaining) == 0;
    (void)registered;
    std::lock_guard<std::mutex> lock(mutex_);
    children_.push_back(child);
  }

 private:
  static void EndRemaining() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const pid_t child : children_) {
      if (waitpid(child, nullptr, WNOHANG) != 0) continue;  // ended, or reaped already
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }

  static inline std::mutex mutex_;
  static inline std::vector<pid_t> children_;
};

}  // namespace

pid_t StartChild(const ChildCommand& command) {
  // Made before the fork: the child of a threaded program only execs.
  std::vector<std::string> arguments{command.program.substr(command.program.rfind('/') + 1)};
  arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
  std::vector<std::string> environment = EnvironmentWith(command.environment);
  const std::vector<char*> argv = NullEnded(arguments);
  const std::vector<char*> envp = NullEnded(environment);
  const pid_t child = fork();
  if (child > 0) ChildrenEndedAtExit::Add(child);
  if (child != 0) return child;
  if (!LeadOutputs(command) || (command.beforeExec && !command.beforeExec())) _exit(126);
  execvpe(command.program.c_str(), argv.data(), envp.data());
  _exit(127);
}

int EndChild(pid_t child, int signal) {
  if (child <= 0) return -1;
  kill(child, signal);
  int status = 0;
  return waitpid(child, &status, 0) == child ? status : -1;
}

}  // namespace test_support
