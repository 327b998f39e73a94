/*
 * Starts the tool as a child process whose standard input, output and error are three anonymous
 * pipes, with only the child's end of each inherited. The input is written in one go and its pipe
 * closed, while one thread per output pipe reads until end of file, so a child filling one pipe
 * does not stall on the other. Environment pairs are set on this process just for the start. The
 * terminal, interrupt and signal fields of ToolRun are not read here.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "tool/tool_process.h"

namespace {

constexpr DWORD kLongestRunMs = 3 * 60 * 1000;

// One argument as the C runtime splits a command line.
std::string Quoted(const std::string& argument) {
  // A bare argument needs no space, tab or quote and must not be empty; otherwise it is wrapped in
  // quotes with inner quotes escaped, so a"b becomes "a\"b" and an empty argument becomes "".
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

// Stops when ReadFile fails or returns nothing, which for a pipe comes once every write end is
// closed.
void ReadAll(HANDLE pipe, std::string* text) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) text->append(buffer, got);
}

struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

// The end the child uses is inherited, ours is not.
Pipe MakePipe(bool childReads) {
  // Both ends start inheritable; the next line takes that back from the end this process keeps, so
  // the child cannot hold it open and keep a reader from ever seeing end of file.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Pipe pipe;
  EXPECT_TRUE(CreatePipe(&pipe.read, &pipe.write, &inherit, 0));
  SetHandleInformation(childReads ? pipe.write : pipe.read, HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

}  // namespace

std::vector<std::string> SimulatedLineOptions() { return {"--port", "COM1", "--sim-port", "COM2"}; }

std::string SimulatedLineNotice() { return ""; }

std::string MissingPort() { return "COM9"; }

std::string HintedAddress(const std::string& address) { return address; }

std::string ToolPath() {
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
  const std::string path(self, length);
  // Keeps everything up to the last separator of either kind, so the tool is looked up beside this
  // test program.
  return path.substr(0, path.find_last_of("\\/") + 1) + "torva.exe";
}

ToolResult RunTool(const std::vector<std::string>& arguments, const ToolRun& run) {
  // CreateProcessA is given no environment block, so the child copies this process's; the pairs
  // are removed again right after the start.
  for (const auto& [name, value] : run.environment) SetEnvironmentVariableA(name.c_str(), value.c_str());
  Pipe input = MakePipe(true);
  Pipe output = MakePipe(false);
  Pipe errors = MakePipe(false);
  std::string commandLine = Quoted(ToolPath());
  for (const std::string& argument : arguments) commandLine += " " + Quoted(argument);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.read;
  startup.hStdOutput = output.write;
  startup.hStdError = errors.write;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                      &startup, &process);
  // Taken at once, before the environment and CloseHandle calls below can overwrite the last
  // error.
  const DWORD startError = GetLastError();
  for (const auto& [name, value] : run.environment) SetEnvironmentVariableA(name.c_str(), nullptr);
  // With our copies of the child's ends closed, the child's exit closes the output pipes and ends
  // both readers.
  CloseHandle(input.read);
  CloseHandle(output.write);
  CloseHandle(errors.write);
  ToolResult result;
  if (!started) {
    ADD_FAILURE() << "cannot start " << commandLine << " (Win32 error " << startError << ")";
    return result;
  }
  // The readers start before input is written, so a child that answers while still reading cannot
  // block on a full output pipe.
  std::thread outReader(ReadAll, output.read, &result.out);
  std::thread errReader(ReadAll, errors.read, &result.err);
  DWORD written = 0;
  if (!run.input.empty()) WriteFile(input.write, run.input.data(), static_cast<DWORD>(run.input.size()), &written, nullptr);
  CloseHandle(input.write);
  // After a timeout the process is terminated with code 1, which closes its pipe ends and lets the
  // joins below return.
  if (WaitForSingleObject(process.hProcess, kLongestRunMs) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    ADD_FAILURE() << "torva did not finish in time";
  }
  outReader.join();
  errReader.join();
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  result.exitCode = static_cast<int>(exitCode);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  CloseHandle(output.read);
  CloseHandle(errors.read);
  return result;
}
