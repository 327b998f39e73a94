// The gateway's figures, taken in one run against a real mosquitto on
// loopback. A `torva gateway` process polls a simulated line of 100 machines
// paced at 115,200 baud and is watched from here, on the same steady clock:
// its cycle on the line against the wire time of its exchanges, the time from
// the last byte of a reply on the line to a subscriber holding the change it
// carries, its CPU time and its resident memory. The driver alone, polling
// the same kind of line in this process before and after, shows what the
// line, the pacer and the driver cost without the gateway. Then a gateway in
// this process whose calls into the driver, and whose steps once nothing
// changes, are counted for heap allocations; and the CPU time of `torva poll`
// reading five machines back to back on a line paced at 57,600 baud.
//
// Last, the store's figures (store_figures.h); `--only=store` takes those alone.
//
//   torva-bench-gateway [--report-dir=DIR] [--seconds=N] [--tool=PATH] [--only=store]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cpu_time.h"
#include "figure_report.h"
#include "gateway/gateway.h"
#include "gateway/job.h"
#include "heap_counter.h"
#include "latency_samples.h"
#include "pty_pair.h"
#include "store_figures.h"
#include "hostlib/driver_session.h"
#include "sim/wire_frame.h"
#include "support/broker_fixture.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/job_text.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using namespace std::chrono_literals;

// The line is paced at the rate the job names. The driver's line settings
// carry 16 bits, so the host library sets the port to 115,200 before the
// driver opens it; the driver's reads wait out the wire at that rate.
constexpr std::uint32_t kBaud = 115200;
constexpr std::uint32_t kPollBaud = 57600;  // of `torva poll`
constexpr int kPollMachines = 5;
constexpr int kPollRounds = 200;
constexpr int kMachines = 100;
constexpr int kWatchedRegister = 120;  // the first of the one block polled of each machine
constexpr int kExchangeWireBytes = 72;  // a 36-byte request and a 36-byte reply
constexpr auto kChangeEvery = 20ms;
constexpr auto kPatience = 30s;  // for the gateway to come up and poll every machine once
constexpr double kCycleLimit = 1.03;
constexpr double kLatencyTargetUs = 2000;
constexpr double kCpuLimit = 0.02;
constexpr double kPollCpuLimit = 0.01;
constexpr double kResidentLimitKb = 20 * 1024;
constexpr int kCountedCycles = 40;
constexpr int kSteadyCycles = 10;
constexpr int kAloneCycles = 4;  // before the gateway's run, and as many after

double WireMicroseconds(int exchanges) { return exchanges * kExchangeWireBytes * 10e6 / kBaud; }

// Every machine's block of ten from the watched register, one tag on it, in
// one group polled more often than its exchanges fit: the gateway polls back
// to back and the line is never idle. No heartbeat within the run: a data
// message is a change. `store` is the job's [store] section, if any.
std::string JobText(const std::string& port, int brokerPort, const std::string& store = "") {
  using namespace test_support;
  std::vector<JobTag> tags;
  for (int machine = 0; machine < kMachines; ++machine) {
    char address[16];
    std::snprintf(address, sizeof address, "%02d%04d", machine, kWatchedRegister);
    tags.push_back({"speed" + std::to_string(machine), address, ""});
  }
  return LineSection("bench", "port = \"" + port + "\"\nbaud = " + std::to_string(kBaud) + "\n") +
         BrokerSection(brokerPort) + Section("publish", "heartbeat_ms = 86400000\nmetrics_ms = 86400000\n") + store +
         GroupSection("all", 100, tags);
}

// What the line carried, on the steady clock: each cycle from the first
// request's first byte to the last reply's last byte, and when the first
// reply carrying each value of the watched register ended. Fed on the
// simulator's thread, read on the bench's.
class LineWatch {
 public:
  void Watch(bool on) {
    std::lock_guard lock(mutex_);
    watching_ = on;
    cycleStart_.reset();
  }

  void Traced(const sim::TraceEntry& entry) {
    if (!entry.received || entry.bytes.size() != sim::kFrameSize) return;
    sim::WireFrame request;
    std::copy(entry.bytes.begin(), entry.bytes.end(), request.begin());
    if (sim::GetWord(request, sim::kMachineAt) != 0) return;
    std::lock_guard lock(mutex_);
    if (watching_) cycleStart_ = entry.when;
  }

  // The paced simulator writes a byte at a time; a reply ends with its 36th.
  void Written(Clock::time_point at, const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      reply_[filled_++] = bytes[i];
      if (filled_ < sim::kFrameSize) continue;
      filled_ = 0;
      ReplyEnded(at);
    }
  }

  std::vector<Clock::duration> cycles() {
    std::lock_guard lock(mutex_);
    return cycles_;
  }

  int replies() {
    std::lock_guard lock(mutex_);
    return replies_;
  }

  std::optional<Clock::time_point> ReplyEnd(std::uint16_t value) {
    std::lock_guard lock(mutex_);
    const auto found = valueEnds_.find(value);
    if (found == valueEnds_.end()) return std::nullopt;
    return found->second;
  }

 private:
  void ReplyEnded(Clock::time_point at) {
    const int machine = sim::GetWord(reply_, sim::kMachineAt);
    std::lock_guard lock(mutex_);
    if (!watching_) return;
    ++replies_;
    valueEnds_.try_emplace(sim::GetDataWord(reply_, 0), at);
    if (machine == kMachines - 1 && cycleStart_) {
      cycles_.push_back(at - *cycleStart_);
      cycleStart_.reset();
    }
  }

  sim::WireFrame reply_{};  // the simulator's thread's own
  std::size_t filled_ = 0;
  std::mutex mutex_;
  bool watching_ = false;
  int replies_ = 0;
  std::optional<Clock::time_point> cycleStart_;
  std::vector<Clock::duration> cycles_;
  std::unordered_map<std::uint16_t, Clock::time_point> valueEnds_;
};

std::string FileText(const std::string& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// A simulated line of 100 machines paced at `baud`, watched.
class WatchedMachines {
 public:
  explicit WatchedMachines(std::uint32_t baud = kBaud)
      : line_([this](Clock::time_point at, const std::uint8_t* bytes, std::size_t count) {
          watch_.Written(at, bytes, count);
        }) {
    line_.simulator().SetPacing(baud);
    line_.simulator().SetTraceObserver([this](const sim::TraceEntry& entry) { watch_.Traced(entry); });
  }
  LineWatch& watch() { return watch_; }
  SimulatorOnPty& line() { return line_; }

 private:
  LineWatch watch_;
  SimulatorOnPty line_;
};

// What the driver alone costs, polling every machine's block back to back.
struct DriverAlone {
  LatencySamples cycles;
  LatencySamples replyToReturn;  // from the reply's last byte on the line to ReadBlock returning
  double cpuUs = 0;              // of its thread
  double wallUs = 0;
  int exchanges = 0;
};

// The blocks of the first `machinesPolled` machines, `cycles` times over, at `baud`.
void PollAlone(int cycles, DriverAlone& alone, std::uint32_t baud = kBaud, int machinesPolled = kMachines) {
  WatchedMachines machines(baud);
  hostside::DriverSession host(&KelMain);
  const hostside::LineParameters settings{baud, 8, 0, 0};
  if (host.Start(hostside::StartSettings{machines.line().portName(), 1000, settings}) != kResultDone) {
    throw std::runtime_error("ColdStart failed");
  }
  // Each reply carries a value of its own, so that its end on the line is known.
  std::vector<Clock::time_point> returned;
  returned.reserve(static_cast<std::size_t>(cycles * machinesPolled));
  machines.watch().Watch(true);
  const double cpuBefore = ThreadCpuMicroseconds();
  const auto start = Clock::now();
  for (int cycle = 0; cycle < cycles; ++cycle) {
    for (int machine = 0; machine < machinesPolled; ++machine) {
      machines.line().simulator().SetRegister(machine, kWatchedRegister, static_cast<std::uint16_t>(returned.size() + 1));
      if (host.ReadBlock(machine, kWatchedRegister).outcome != hostside::Outcome::kDone) {
        throw std::runtime_error("the driver alone failed a block read");
      }
      returned.push_back(Clock::now());
    }
  }
  alone.cpuUs += ThreadCpuMicroseconds() - cpuBefore;
  alone.wallUs += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  alone.exchanges += cycles * machinesPolled;
  std::this_thread::sleep_for(10ms);  // the driver may take the last byte before the simulator notes its write
  machines.watch().Watch(false);
  for (const Clock::duration cycle : machines.watch().cycles()) alone.cycles.Add(cycle);
  for (std::size_t i = 0; i < returned.size(); ++i) {
    const std::optional<Clock::time_point> replyEnd = machines.watch().ReplyEnd(static_cast<std::uint16_t>(i + 1));
    if (replyEnd) alone.replyToReturn.Add(returned[i] - *replyEnd);
  }
}

// CPU time of the driver's thread per exchange, and of its wall time, when
// the driver polls from a process of its own, as in the gateway or the tool:
// each wake-up for a byte from the simulator is then a switch between
// processes, dearer than one between the threads of this program.
struct OwnProcessCpu {
  double usPerExchange = 0;
  double shareOfWall = 0;
};

OwnProcessCpu PollAloneInOwnProcess(int cycles, std::uint32_t baud, int machinesPolled) {
  WatchedMachines machines(baud);
  int results[2];
  if (pipe(results) != 0) throw std::runtime_error("no pipe");
  const pid_t child = fork();
  if (child == 0) {
    close(results[0]);
    hostside::DriverSession host(&KelMain);
    const hostside::LineParameters settings{baud, 8, 0, 0};
    double measured[2] = {-1, -1};
    if (host.Start(hostside::StartSettings{machines.line().portName(), 1000, settings}) == kResultDone) {
      const double cpuBefore = ThreadCpuMicroseconds();
      const auto start = Clock::now();
      bool allDone = true;
      for (int cycle = 0; cycle < cycles; ++cycle) {
        for (int machine = 0; machine < machinesPolled; ++machine) {
          allDone = host.ReadBlock(machine, kWatchedRegister).outcome == hostside::Outcome::kDone && allDone;
        }
      }
      const double cpuUs = ThreadCpuMicroseconds() - cpuBefore;
      const double wallUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
      if (allDone) {
        measured[0] = cpuUs / (cycles * machinesPolled);
        measured[1] = cpuUs / wallUs;
      }
    }
    const ssize_t written = write(results[1], measured, sizeof measured);
    _exit(written == static_cast<ssize_t>(sizeof measured) ? 0 : 1);
  }
  close(results[1]);
  if (child < 0) throw std::runtime_error("cannot fork the driver's process");
  double measured[2] = {-1, -1};
  const ssize_t got = read(results[0], measured, sizeof measured);
  close(results[0]);
  waitpid(child, nullptr, 0);
  if (got != static_cast<ssize_t>(sizeof measured) || measured[0] < 0) {
    throw std::runtime_error("the driver in a process of its own failed a block read");
  }
  return OwnProcessCpu{measured[0], measured[1]};
}

std::string OwnProcessText(const OwnProcessCpu& own) {
  return "; the driver alone in a process of its own on the same kind of line: " +
         FormatMicroseconds(own.usPerExchange) + " an exchange, " + FormatNumber(100 * own.shareOfWall, 1) +
         " % of its wall time";
}

// The tool as users run it, its output kept in a file; ended with Ctrl-C
// unless it ends by itself.
class ToolProcess {
 public:
  ToolProcess(const std::string& tool, const std::vector<std::string>& arguments, const std::string& logPath) {
    test_support::ChildCommand command(tool, arguments);
    command.outPath = command.errPath = logPath;
    pid_ = test_support::StartChild(command);
    if (pid_ < 0) throw std::runtime_error("cannot start " + tool);
  }
  ~ToolProcess() { End(); }

  // User and system time of all its threads so far, in seconds.
  double CpuSeconds() const {
    std::ifstream file("/proc/" + std::to_string(pid_) + "/stat");
    std::string text;
    std::getline(file, text);
    std::istringstream fields(text.substr(text.rfind(')') + 2));  // from the state, field 3
    std::string skipped;
    for (int field = 3; field < 14; ++field) fields >> skipped;
    double userTicks = 0;
    double systemTicks = 0;
    fields >> userTicks >> systemTicks;
    return (userTicks + systemTicks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  // A "VmRSS:"-like line of its status, in kB.
  long StatusKilobytes(const std::string& key) const {
    std::ifstream file("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(file, line);) {
      if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    }
    throw std::runtime_error("no " + key + " in the gateway's status");
  }
  // Throws, with how it ended and its output, when it is no longer running.
  void CheckRunning(const std::string& logPath) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == 0) return;
    pid_ = -1;  // reaped
    const std::string how = WIFSIGNALED(status) ? "on signal " + std::to_string(WTERMSIG(status))
                                                : "with exit code " + std::to_string(WEXITSTATUS(status));
    throw std::runtime_error("the tool ended " + how + "; its output:\n" + FileText(logPath));
  }
  // Waits for it to end by itself: its exit code and the CPU time (user and
  // system) of all its threads over its life, in seconds.
  std::pair<int, double> Wait() {
    int status = 0;
    rusage usage{};
    if (wait4(pid_, &status, 0, &usage) != pid_) throw std::runtime_error("cannot wait for the tool");
    pid_ = -1;
    const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
  }
  void End() {
    test_support::EndChild(pid_, SIGINT);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

std::string Megabytes(long kilobytes) { return FormatNumber(static_cast<double>(kilobytes) / 1024, 1) + " MB"; }

// The driver's calls of the gateway in this process, counted for heap
// allocations on the calling thread.
long driverAllocations = 0;

ResultCode TORVA_STDCALL CountedKelMain(HostRequest* request) {
  StartCountingAllocations();
  const ResultCode result = KelMain(request);
  driverAllocations += StopCountingAllocations();
  return result;
}

class GatewayBench {
 public:
  GatewayBench(const std::string& reportDir, std::string tool, int seconds)
      : report_(reportDir.empty() ? "" : reportDir + "/gateway-figures.md"), tool_(std::move(tool)),
        seconds_(seconds) {
    char directory[] = "/tmp/torva-bench-gateway-XXXXXX";
    if (mkdtemp(directory) == nullptr) throw std::runtime_error("no directory for the job file");
    directory_ = directory;
  }
  ~GatewayBench() { std::filesystem::remove_all(directory_); }

  void PacedLineFigures();
  void EagerCommitFigures();
  void InProcessFigures();
  void PollFigures();
  void StoreFigures() { ::StoreFigures(report_); }
  int misses() const { return report_.misses(); }

 private:
  struct PacedRun;
  void WaitForEveryMachine(Subscriber& subscriber, ToolProcess& gateway, const std::string& logPath);
  void RunPaced(PacedRun& run, const std::string& store, int seconds);
  void AddLatencies(Subscriber& subscriber, LineWatch& watch, Clock::time_point from, const DriverAlone& alone,
                    const std::string& setting = "");
  void AddCycles(LineWatch& watch, const DriverAlone& alone, const std::string& setting);

  Broker broker_;
  FigureReport report_;
  std::string tool_;
  int seconds_;
  std::string directory_;
};

void GatewayBench::WaitForEveryMachine(Subscriber& subscriber, ToolProcess& gateway,
                                       const std::string& logPath) {
  std::set<std::string> seen;
  const bool all = subscriber.WaitFor(
      [&](const Received& message) {
        seen.insert(message.topic);
        return seen.size() == kMachines;
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(kPatience));
  gateway.CheckRunning(logPath);
  if (!all) throw std::runtime_error("the gateway did not publish every machine; its output:\n" + FileText(logPath));
}

// The first data message of each value changed during the run, from the
// reply that carried it.
void GatewayBench::AddLatencies(Subscriber& subscriber, LineWatch& watch, Clock::time_point from,
                                const DriverAlone& alone, const std::string& setting) {
  LatencySamples latencies;
  std::set<int> counted;
  int unmatched = 0;
  for (const Received& message : subscriber.Messages()) {
    if (message.at < from) continue;
    const json data = json::parse(message.payload);
    for (const auto& [name, value] : data["values"].items()) {
      const int changed = value.get<int>();
      if (!counted.insert(changed).second) continue;
      const std::optional<Clock::time_point> replyEnd = watch.ReplyEnd(static_cast<std::uint16_t>(changed));
      if (!replyEnd) {
        ++unmatched;
        continue;
      }
      latencies.Add(message.at - *replyEnd);
    }
  }
  const std::string what = "Reply's last byte on the line to a subscriber holding the change" + setting + ", " +
                           std::to_string(latencies.size()) + " changes" +
                           (unmatched == 0 ? "" : ", **" + std::to_string(unmatched) + " without their reply**");
  for (const auto& [fraction, name] : {std::pair{0.5, "median"}, std::pair{0.99, "p99"}}) {
    const double us = latencies.Percentile(fraction);
    report_.Add({"G2", what + ", " + name + "; the driver alone on the same kind of line, the reply's last byte to " +
                           "its block read returning, " + name + ": " +
                           FormatMicroseconds(alone.replyToReturn.Percentile(fraction)),
                 FormatMicroseconds(us), "target " + FormatMicroseconds(kLatencyTargetUs),
                 us / kLatencyTargetUs, "below 2 ms", us < kLatencyTargetUs && unmatched == 0});
  }
}

// A `torva gateway` process polling the watched machines paced at the job's
// rate while their values change, one machine after the other, each value
// used once; the driver alone's cycles before and after.
struct GatewayBench::PacedRun {
  DriverAlone alone;
  WatchedMachines machines;
  std::unique_ptr<Subscriber> subscriber;
  Clock::time_point start;
  double wallSeconds = 0;
  double cpuSeconds = 0;
  long residentKb = 0;
  long peakKb = 0;
};

void GatewayBench::RunPaced(PacedRun& run, const std::string& store, int seconds) {
  PollAlone(kAloneCycles, run.alone);
  LineWatch& watch = run.machines.watch();
  const std::string jobPath = directory_ + "/job.toml";
  const std::string logPath = directory_ + "/gateway.log";
  std::filesystem::remove_all(directory_ + "/job.state");  // each run its own store
  std::ofstream(jobPath) << JobText(run.machines.line().portName(), broker_.port(), store);
  run.subscriber = std::make_unique<Subscriber>(broker_.port(), "torva/bench/m/+/data", "torva-bench-subscriber");
  ToolProcess gateway(tool_, {"gateway", jobPath}, logPath);
  WaitForEveryMachine(*run.subscriber, gateway, logPath);

  watch.Watch(true);
  const double cpuBefore = gateway.CpuSeconds();
  run.start = Clock::now();
  const auto end = run.start + std::chrono::seconds(seconds);
  std::uint16_t value = 0;
  for (auto next = run.start; next < end; next += kChangeEvery) {
    std::this_thread::sleep_until(next);
    ++value;
    run.machines.line().simulator().SetRegister(value % kMachines, kWatchedRegister, value);
  }
  gateway.CheckRunning(logPath);
  run.cpuSeconds = gateway.CpuSeconds() - cpuBefore;
  run.wallSeconds = std::chrono::duration<double>(Clock::now() - run.start).count();
  run.residentKb = gateway.StatusKilobytes("VmRSS:");
  run.peakKb = gateway.StatusKilobytes("VmHWM:");
  std::this_thread::sleep_for(2 * std::chrono::microseconds(static_cast<long>(WireMicroseconds(kMachines))));
  watch.Watch(false);
  gateway.End();
  PollAlone(kAloneCycles, run.alone);
}

// The gateway's cycles on the line against the wire time and against the driver alone's.
void GatewayBench::AddCycles(LineWatch& watch, const DriverAlone& alone, const std::string& setting) {
  LatencySamples cycles;
  for (const Clock::duration cycle : watch.cycles()) cycles.Add(cycle);
  const double wireUs = WireMicroseconds(kMachines);
  const std::string cycleText = FormatMicroseconds(cycles.Median()) + ", best " +
                                FormatMicroseconds(cycles.Percentile(0)) + ", worst " +
                                FormatMicroseconds(cycles.Percentile(1));
  const std::string what = "Gateway cycle on the line" + setting + ", 100 machines one block each, paced by the " +
                           "simulator at " + FormatBaud(kBaud) + ", median of " + std::to_string(cycles.size()) +
                           " cycles";
  report_.Add({"G1", what, cycleText, "wire time " + FormatMicroseconds(wireUs), cycles.Median() / wireUs,
               "within 3 %", cycles.Median() / wireUs <= kCycleLimit});
  const double againstAlone = cycles.Median() / alone.cycles.Median();
  report_.Add({"G1", what + ", against the driver alone polling the same kind of line in this program, " +
                         std::to_string(alone.cycles.size()) + " cycles before and after",
               cycleText, "driver alone " + FormatMicroseconds(alone.cycles.Median()) + ", best " +
                              FormatMicroseconds(alone.cycles.Percentile(0)),
               againstAlone, "within 3 %", againstAlone <= kCycleLimit});
}

// G1 to G4: the gateway as users run it, against the simulator paced at the
// job's rate.
void GatewayBench::PacedLineFigures() {
  PacedRun run;
  RunPaced(run, "", seconds_);
  LineWatch& watch = run.machines.watch();
  const DriverAlone& alone = run.alone;
  AddCycles(watch, alone, "");
  AddLatencies(*run.subscriber, run.machines.watch(), run.start, alone);
  const int exchanges = watch.replies();
  report_.Add({"G3", "CPU of the gateway process polling them (utime + stime from /proc) over " +
                         FormatNumber(run.wallSeconds, 1) + " s, " + std::to_string(exchanges) + " exchanges: " +
                         FormatMicroseconds(run.cpuSeconds * 1e6 / exchanges) + " an exchange; the driver alone's "
                         "thread (getrusage) on the same kind of line: " +
                         FormatMicroseconds(alone.cpuUs / alone.exchanges) + " an exchange, " +
                         FormatNumber(100 * alone.cpuUs / alone.wallUs, 1) + " % of its wall time" +
                         OwnProcessText(PollAloneInOwnProcess(kAloneCycles, kBaud, kMachines)),
               FormatNumber(run.cpuSeconds * 1000, 0) + " ms", "wall " + FormatNumber(run.wallSeconds * 1000, 0) + " ms",
               run.cpuSeconds / run.wallSeconds, "below 2 % of a core", run.cpuSeconds / run.wallSeconds < kCpuLimit});
  report_.Add({"G4", "Resident memory of that gateway at the end (VmHWM, the peak; VmRSS " +
                         Megabytes(run.residentKb) + ")",
               Megabytes(run.peakKb), "20.0 MB", static_cast<double>(run.peakKb) / kResidentLimitKb, "below 20 MB",
               run.peakKb < kResidentLimitKb});
}

// G1 and G2 again with commit_ms = 0: each change goes out after a commit of
// its own, rather than waiting for the gathered commit.
void GatewayBench::EagerCommitFigures() {
  PacedRun run;
  RunPaced(run, "[store]\ncommit_ms = 0\n\n", std::max(10, seconds_ / 3));
  const std::string setting = " with `commit_ms = 0`";
  AddCycles(run.machines.watch(), run.alone, setting);
  AddLatencies(*run.subscriber, run.machines.watch(), run.start, run.alone, setting);
}

// G1's third row and G5: a gateway in this program on an unpaced line, its
// driver calls counted for heap allocations once the first cycle has gone by
// and the broker has taken what waited. Every machine's value changes every
// cycle, so that every machine publishes; the driver alone polls a line of
// its own, turn about with the gateway's cycles.
void GatewayBench::InProcessFigures() {
  if (!AllocationCounterSees()) throw std::runtime_error("the allocation counter does not see allocations");
  SimulatorOnPty line;
  SimulatorOnPty aloneLine;
  const gateway::Job job = gateway::ReadJobText(JobText(line.portName(), broker_.port()), "bench job");
  hostside::DriverSession session(&CountedKelMain);
  hostside::DriverSession alone(&KelMain);
  if (session.Start(hostside::StartSettings{line.portName(), 1000, job.line.settings}) != kResultDone ||
      alone.Start(hostside::StartSettings{aloneLine.portName(), 1000, job.line.settings}) != kResultDone) {
    throw std::runtime_error("ColdStart failed");
  }
  // ColdStart takes its status table from the heap: the count reaches into the driver.
  const long atStart = driverAllocations;
  if (atStart == 0) throw std::runtime_error("the allocation counter does not see the driver's allocations");
  gateway::Gateway gateway(job, session, "bench", session.timeoutMs());
  std::string error;
  if (!(error = gateway.Start().what).empty()) throw std::runtime_error("the gateway cannot connect: " + error);
  const auto stepUntil = [&](const std::function<bool()>& done) {
    const auto stepped = [&] {
      if (done()) return true;
      gateway.Step(Clock::now());
      return false;
    };
    if (!test_support::Eventually(stepped, kPatience, 1ms)) {
      throw std::runtime_error("the gateway fell behind the line");
    }
  };
  stepUntil([&] { return gateway.state().metrics.exchanges >= kMachines && gateway.outbox().size() == 0; });
  driverAllocations = 0;
  const std::uint64_t before = gateway.state().metrics.exchanges;
  LatencySamples gatewayCycles;
  LatencySamples aloneCycles;
  for (std::uint16_t cycle = 1; cycle <= kCountedCycles; ++cycle) {
    for (int machine = 0; machine < kMachines; ++machine) line.simulator().SetRegister(machine, kWatchedRegister, cycle);
    const std::uint64_t polled = gateway.state().metrics.exchanges + kMachines;
    stepUntil([&] { return gateway.state().metrics.exchanges >= polled; });
    gatewayCycles.Add(std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(gateway.state().metrics.lastCycleMs.front())));
    aloneCycles.Time([&] {
      bool allDone = true;
      for (int machine = 0; machine < kMachines; ++machine) {
        allDone = alone.ReadBlock(machine, kWatchedRegister).outcome == hostside::Outcome::kDone && allDone;
      }
      return allDone;
    });
  }
  const std::uint64_t exchanges = gateway.state().metrics.exchanges - before;
  // Steady state: nothing changes, every step of the gateway counted.
  long stepAllocations = 0;
  const std::uint64_t steadyBefore = gateway.state().metrics.exchanges;
  while (gateway.state().metrics.exchanges < steadyBefore + kSteadyCycles * kMachines) {
    StartCountingAllocations();
    gateway.Step(Clock::now());
    stepAllocations += StopCountingAllocations();
    std::this_thread::sleep_for(1ms);
  }
  const std::uint64_t steadyExchanges = gateway.state().metrics.exchanges - steadyBefore;
  const bool allDone = gateway.state().metrics.noAnswer == 0 && gateway.state().metrics.badReply == 0 &&
                       aloneCycles.size() == kCountedCycles;
  gateway.Stop();
  const double addedUs = gatewayCycles.Median() - aloneCycles.Median();
  report_.Add({"G1", "The gateway's own work in a cycle: a gateway in this program on an unpaced line, every "
                     "machine's value changed every cycle (100 data messages), against the driver alone on a line "
                     "of its own, turn about, medians of " + std::to_string(kCountedCycles) + " cycles" +
                         (allDone ? "" : ", **some exchanges failed**"),
               FormatMicroseconds(addedUs) + " a cycle more (gateway " + FormatMicroseconds(gatewayCycles.Median()) +
                   ", driver alone " + FormatMicroseconds(aloneCycles.Median()) + ")",
               "wire time at " + FormatBaud(kBaud) + " " + FormatMicroseconds(WireMicroseconds(kMachines)),
               addedUs / WireMicroseconds(kMachines), "within 3 %",
               allDone && addedUs / WireMicroseconds(kMachines) <= kCycleLimit - 1});
  report_.Add({"G5", "No allocation in the driver under a gateway: heap allocations inside KelMain while a gateway "
                     "polls 100 machines, " + std::to_string(kCountedCycles) + " cycles" +
                         (allDone ? "" : ", **some exchanges failed**"),
               std::to_string(driverAllocations) + " allocations (ColdStart: " + std::to_string(atStart) + ")",
               std::to_string(exchanges) + " exchanges", static_cast<double>(driverAllocations) / exchanges,
               "0 per exchange", driverAllocations == 0 && allDone});
  report_.Add({"G6", "No allocation in the gateway's steady state: heap allocations of its polling thread (every "
                     "step: exchanges, the typed state, what to publish) while it polls 100 machines whose values "
                     "do not change, " + std::to_string(kSteadyCycles) + " cycles" +
                         (allDone ? "" : ", **some exchanges failed**"),
               std::to_string(stepAllocations) + " allocations", std::to_string(steadyExchanges) + " exchanges",
               static_cast<double>(stepAllocations) / static_cast<double>(steadyExchanges), "0 per exchange",
               stepAllocations == 0 && allDone});
}

// T1: `torva poll` as users run it, five machines' blocks back to back on a
// line paced at 57,600 baud, its output (JSON Lines) kept in a file; its CPU
// time over its whole run (start and ColdStart included) against its wall
// time, and the driver alone's thread on the same kind of line beside it.
void GatewayBench::PollFigures() {
  DriverAlone alone;
  PollAlone(kPollRounds, alone, kPollBaud, kPollMachines);
  WatchedMachines machines(kPollBaud);
  std::vector<std::string> arguments{"poll"};
  for (int machine = 0; machine < kPollMachines; ++machine) {
    char address[16];
    std::snprintf(address, sizeof address, "%02d%04d", machine, kWatchedRegister);
    arguments.push_back(address);
  }
  const std::string logPath = directory_ + "/poll.log";
  arguments.insert(arguments.end(), {"--port", machines.line().portName(), "--baud", std::to_string(kPollBaud),
                                     "--interval", "1", "--count", std::to_string(kPollRounds), "--json"});
  machines.watch().Watch(true);
  const auto start = Clock::now();
  ToolProcess poll(tool_, arguments, logPath);
  const auto [exitCode, cpuSeconds] = poll.Wait();
  const double wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  machines.watch().Watch(false);
  const int exchanges = kPollRounds * kPollMachines;
  const bool allDone = exitCode == 0 && machines.watch().replies() == exchanges;
  if (exitCode != 0) std::fprintf(stderr, "torva poll ended with %d:\n%s", exitCode, FileText(logPath).c_str());
  report_.Add({"T1", "CPU of `torva poll` (utime + stime of the process, from its start to its end) reading " +
                         std::to_string(kPollMachines) + " machines' blocks back to back, paced by the simulator at " +
                         FormatBaud(kPollBaud) + ", " + std::to_string(exchanges) + " exchanges: " +
                         FormatMicroseconds(cpuSeconds * 1e6 / exchanges) + " an exchange; the driver alone's "
                         "thread (getrusage) on the same kind of line: " +
                         FormatMicroseconds(alone.cpuUs / alone.exchanges) + " an exchange, " +
                         FormatNumber(100 * alone.cpuUs / alone.wallUs, 1) + " % of its wall time" +
                         OwnProcessText(PollAloneInOwnProcess(kPollRounds, kPollBaud, kPollMachines)) +
                         (allDone ? "" : ", **some exchanges failed**"),
               FormatNumber(cpuSeconds * 1000, 0) + " ms", "wall " + FormatNumber(wallSeconds * 1000, 0) + " ms",
               cpuSeconds / wallSeconds, "below 1 % of a core", allDone && cpuSeconds / wallSeconds < kPollCpuLimit});
}

std::string BesideThisProgram(const std::string& name) {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

}  // namespace

int main(int argc, char** argv) {
  // Caught, so that the gateway process and the broker are ended on the way out.
  try {
    const std::string reportDir = ArgumentValue(argc, argv, "report-dir", "");
    if (ArgumentValue(argc, argv, "only", "") == "store") {
      FigureReport report(reportDir.empty() ? "" : reportDir + "/gateway-figures.md");
      StoreFigures(report);
      std::printf("%d store figure(s) missed their target\n", report.misses());
      return 0;
    }
    GatewayBench bench(reportDir,
                       ArgumentValue(argc, argv, "tool", BesideThisProgram("torva")),
                       std::stoi(ArgumentValue(argc, argv, "seconds", "30")));
    bench.PacedLineFigures();
    bench.EagerCommitFigures();
    bench.InProcessFigures();
    bench.PollFigures();
    bench.StoreFigures();
    std::printf("%d gateway figure(s) missed their target\n", bench.misses());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "torva-bench-gateway: %s\n", error.what());
    return 1;
  }
}
