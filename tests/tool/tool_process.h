// Runs the torva executable as a user would: a process of its own, with its
// standard output, standard error and exit status captured.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct ToolRun {
  std::string input;  // standard input
  std::vector<std::pair<std::string, std::string>> environment;  // set for the child only
  bool inputOnTerminal = false;   // standard input a terminal, `input` typed on it (POSIX only)
  bool outputOnTerminal = false;  // standard output a terminal (POSIX only)
  int terminalRows = 0;           // its size, when given
  int terminalColumns = 0;
  int interruptAfterMs = 0;       // Ctrl-C (SIGINT) that long after the start (POSIX only)
  // Signals sent in order, each once the output (stdout and stderr) holds
  // `after` more times than before the signal before it (POSIX only).
  struct Signal {
    std::string after;
    int number;
  };
  std::vector<Signal> signals;
};

struct ToolResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// The options that put the tool on its simulated line: none where it makes
// its own pseudo-terminal; the null-modem pair COM1-COM2 of the Wine runner
// on Windows.
std::vector<std::string> SimulatedLineOptions();
// What the tool says on stderr when it runs on its simulated line for want
// of a port: the line, where SimulatedLineOptions() names no port.
std::string SimulatedLineNotice();
// A port name that does not exist.
std::string MissingPort();
// Standard output's shell quoting of a flag address, as hints print it.
std::string HintedAddress(const std::string& address);

// The tool beside this test program.
std::string ToolPath();
// Waits at most a few minutes, then kills the child and fails the test.
ToolResult RunTool(const std::vector<std::string>& arguments, const ToolRun& run = {});
