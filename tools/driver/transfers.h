// Reads and writes of the addresses users type, through the session
// library, with a one-line explanation of every failure built from the
// typed outcome.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/addresses.h"
#include "hostlib/read_plan.h"

namespace tool {

using hostside::Outcome;
using hostside::OutcomeName;

inline constexpr int kAttempts = 3;  // the driver's, of each exchange

// What the explanations quote about the line.
struct ExplainedLine {
  int timeoutMs;
  std::string settings;  // "19200 baud 8N1"
  bool inShell = false;  // hints for the shell rather than a one-shot run
  // What is wrong with the device server the line is behind, asked when an
  // exchange failed; none or empty when nothing is.
  std::function<std::string()> lineTrouble;
  // How the command under way asks a disabled machine again, when it can
  // ("poll --reenable SECONDS asks it again"); it replaces the usual hint.
  std::string reenableHint;
};

struct Reading {
  std::string address;  // of this one value: "010123", "01$STAT"
  int machine;
  std::optional<int> registerNumber;
  std::optional<int> bit;
  std::optional<std::uint16_t> value;  // none when the read failed
  std::string note;
};

struct TransferOutcome {
  Outcome problem = Outcome::kDone;
  std::string message;            // one line, when there is a problem
  std::vector<Reading> readings;  // a read's values; one reading without value when it failed
  bool usedLine = false;          // an exchange went to the machine
  double latencyMs = 0;           // of that exchange, retries included
  // The answered exchange that brought the values (shared by the targets of
  // one block), or the slowest answered one of a write and its read-back.
  std::optional<hostside::ReplyTime> answeredIn;
  std::chrono::system_clock::time_point readAt;  // when the values were read
};

// Reads the targets through the host library's read plan: targets in one
// block of ten of one machine share one exchange. Outside a shell a status
// word is read after a read of the machine, so that the driver knows it.
// When `stopAsked` stops the reads, the outcomes end before the first target
// whose block was not read.
std::vector<TransferOutcome> ReadTargets(DriverSession& driver, const std::vector<Target>& targets,
                                         const ExplainedLine& facts, const hostside::StopAsked& stopAsked = {});
TransferOutcome ReadTarget(DriverSession& driver, const Target& target, const ExplainedLine& facts);

struct WriteOutcome {
  TransferOutcome transfer;
  // After a failed register write, or with verification: what the machine
  // holds now (none when it could not be read back).
  std::optional<std::vector<std::uint16_t>> readBack;
  bool checked = false;  // a read-back was tried
};

// `verify` reads the registers back after a write that answered 0 too.
WriteOutcome WriteTarget(DriverSession& driver, const Target& target, std::span<const std::uint16_t> values,
                         const ExplainedLine& facts, bool verify);

// What the first Ctrl-C says while calls of `exchanges` each are under way:
// the tool stops after the one under way, which may take all its attempts.
std::string StopNotice(const ExplainedLine& facts, int exchanges);

// "torva write '05$COMM' 0", quoted for the platform's shell, or as typed
// inside the shell.
std::string ReenableCommand(int machine, bool inShell = false);

}  // namespace tool
