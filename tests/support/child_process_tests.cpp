#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "support/child_process.h"
#include "support/eventually.h"

namespace {

using namespace std::chrono_literals;

// Whether the process `pid` still exists (a zombie counts as gone: it holds no descriptors).
bool Runs(pid_t pid) {
  if (kill(pid, 0) != 0) return errno != ESRCH;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* stat = std::fopen(path, "r");
  if (stat == nullptr) return false;
  char state = '?';
  const int read = std::fscanf(stat, "%*d %*s %c", &state);
  std::fclose(stat);
  return read == 1 && state != 'Z';
}

// A program that ends while a child it started still runs takes the child
// with it: a child left behind would hold the program's output open, and the
// test runner reading it would wait for ever.
TEST(StartChild, AChildStillRunningWhenTheProgramEndsIsEndedWithIt) {
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  std::fflush(nullptr);  // nothing buffered to be written twice
  const pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    close(channel[0]);
    const pid_t child = test_support::StartChild(test_support::ChildCommand("sleep", {"600"}));
    const bool told = write(channel[1], &child, sizeof child) == sizeof child;
    std::exit(told && child > 0 ? 0 : 1);
  }
  close(channel[1]);
  pid_t child = -1;
  ASSERT_EQ(read(channel[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  close(channel[0]);
  int status = 0;
  ASSERT_EQ(waitpid(program, &status, 0), program);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const bool ended = test_support::Eventually([&] { return !Runs(child); }, 10s, 20ms);
  if (!ended) kill(child, SIGKILL);
  EXPECT_TRUE(ended) << "the child " << child << " outlived the program that started it";
}

}  // namespace
