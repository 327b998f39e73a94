// Programs the tests and benchmarks start as users start them (the tool, the
// broker, a device server, a browser, a Sparkplug host): fork and exec with
// standard output and error led where the test reads them (POSIX only).
#pragma once

#include <sys/types.h>

#include <csignal>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct ChildCommand {
  explicit ChildCommand(std::string program, std::vector<std::string> arguments = {})
      : program(std::move(program)), arguments(std::move(arguments)) {}

  std::string program;                 // a path, or a name looked up on PATH
  std::vector<std::string> arguments;  // after argv[0], the program's name without its folder
  // Standard output and error into these files, made afresh ("" keeps the
  // test's; the same path for both gathers them in one file).
  std::string outPath;
  std::string errPath;
  // Variables added to the environment, "NAME=value".
  std::vector<std::string> environment;
  // Run in the child just before exec (descriptors, user), where a threaded
  // program may only make system calls; false ends the child with 126.
  std::function<bool()> beforeExec;
};

// The child's process id; -1 when it could not be forked. A program that
// cannot be run ends the child with 127. A child still running when the test
// program ends is ended with it.
pid_t StartChild(const ChildCommand& command);

// Sends `signal` to a child started above and waits for it; its wait
// status, or -1 when there was none to wait for.
int EndChild(pid_t child, int signal = SIGTERM);

}  // namespace test_support
