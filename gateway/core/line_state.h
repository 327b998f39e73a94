// What the gateway knows of its line, typed: each machine of the job, each
// tag, and the line's figures. The poller alone writes it; the publisher,
// the web view and the Prometheus writer render it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gateway/job.h"
#include "hostlib/driver_session.h"
#include "hostlib/machine_health.h"
#include "hostlib/reply_time.h"

namespace gateway {

using SteadyClock = std::chrono::steady_clock;
using SystemClock = std::chrono::system_clock;

// How the driver stands towards a machine.
enum class Comm { kNeverSeen, kAnswering, kDisabled };

const char* CommName(Comm comm);

struct MachineState {
  int machine = 0;
  // Answering once it answered; disabled while the driver stopped talking to
  // it, until a probe (a retry at the job's probe interval) finds it answering.
  hostside::MachineHealth health;
  std::optional<std::uint16_t> statusWord;
  std::optional<SystemClock::time_point> lastGood;
  std::uint64_t exchanges = 0;
  std::uint64_t noAnswer = 0;
  std::uint64_t badReply = 0;
  std::optional<double> latencyMs;  // the last answered block read's round trip
  double latencyMaxMs = 0;          // the slowest of them
  std::uint64_t nearTimeout = 0;    // answered reads and writes whose replies came near the time-out
  hostside::UsualReplyTime replyTimes;  // of its reads and writes: the time-out advice

  Comm comm() const {
    return health.disabled() ? Comm::kDisabled : health.seen() ? Comm::kAnswering : Comm::kNeverSeen;
  }
  bool online() const { return comm() == Comm::kAnswering; }
  bool operator==(const MachineState&) const = default;
};

struct TagState {
  std::optional<double> value;             // the last value read
  std::optional<hostside::Outcome> error;  // why the last read gave none
  std::optional<SystemClock::time_point> readAt;
  bool operator==(const TagState&) const = default;
};

// "good", the failure's name, or "never-read".
std::string QualityName(const TagState& tag);

struct LineMetrics {
  std::uint64_t exchanges = 0;
  std::uint64_t noAnswer = 0;
  std::uint64_t badReply = 0;
  std::uint64_t refused = 0;
  std::uint64_t writes = 0;
  std::uint64_t commandsRefused = 0;
  std::vector<double> lastCycleMs;  // a group's last cycle, as Job::groups
  double wireMs = 0;                // the exchanges' wire time, all told
  int timeoutMs = 0;                // the reply time-out in force
  // Why no machine of the line can answer (its device server is away); empty when none.
  std::string lineProblem;
  // Why the durable store is not used (data waits in memory only, no history is kept); empty when it is.
  std::string storeProblem;
};

struct LineState {
  std::vector<MachineState> machines;  // the job's machines, in number order
  std::vector<TagState> tags;          // as Job::tags
  LineMetrics metrics;

  // Every machine of the job has one.
  MachineState& Machine(int machine);
  const MachineState& Machine(int machine) const;
};

// Nothing read yet.
LineState InitialState(const Job& job, int timeoutMs);

}  // namespace gateway
