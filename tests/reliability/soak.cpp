/*
 * Runs a seeded soak test: a simulator of the machines sits behind a FaultyLine on a drained test
 * port, a real driver instance talks to it, and every result the driver gives is checked against
 * the simulator's registers and status. SoakRun's constructor installs a trace observer that
 * records, on the simulator's thread, the values requests received and any reply that answers a
 * different request than the last one received. Run then seeds the machines, cold-starts the
 * driver, opens with one late-answering machine and runs random operations with faults injected
 * before some of them. The tallies in SoakFigures are then turned into a Markdown report by
 * SoakReport.
 */
#include "reliability/soak.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "reliability/faulty_line.h"
#include "sim/simulator.h"
#include "sim/wire_frame.h"
#include "support/driver_instance.h"
#include "support/eventually.h"
#include "support/host_log_capture.h"
#include "support/test_port.h"

namespace {

constexpr int kBlockWords = 10;
constexpr int kGuardWords = 4;
constexpr std::uint16_t kGuardWord = 0xC5C5;
constexpr int kMaxScriptEntries = 4;
// Only entries before the last can be correct replies, so every script holds at least one fault.
constexpr int kCorrectReplyPercent = 30;  // of the entries of a script but its last
constexpr int kMaxNoise = 24;
// Chance that a machine's status word changes before an operation, so reads also check that the
// status is current.
constexpr int kStatusChangePercent = 5;
// Up to six requests whose replies are delayed 3.5 time-outs each (a write's
// three attempts in both phases) can be ahead of a values request: 2.1 s at
// 100 ms, and more on a loaded machine. Only a write that is never going to
// arrive waits this long.
constexpr auto kArrivalWait = std::chrono::seconds(15);
constexpr int kLateReplyTimeouts = 35;  // 3.5 time-outs, in ms per 10 ms unit
constexpr int kPromptReplyMs = 40;      // as real machines answer, so that late replies come meanwhile
constexpr int kFrameBytes = static_cast<int>(sim::kFrameSize);
constexpr int kDataBytes = 2 * sim::kDataWords;  // bytes 15 to 34
constexpr int kExaminedFirst = 2;  // bytes after the start and the reply mark

// Reproducible from the seed on every platform: plain modulo of the engine's
// output, no library distribution.
class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  // The bound must be positive. The result lies in 0 to bound - 1, and the same seed gives the
  // same sequence of draws.
  int Below(int bound) { return static_cast<int>(engine_() % static_cast<std::uint64_t>(bound)); }
  bool Percent(int percent) { return Below(100) < percent; }
  // Word and Byte keep the low bits of one engine output by truncation.
  std::uint16_t Word() { return static_cast<std::uint16_t>(engine_()); }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(engine_()); }

 private:
  std::mt19937_64 engine_;
};

// A host's buffer of ten words between guard words.
struct HostBuffer {
  // Layout: four guard words, the ten words handed to the driver, then four more guard words, 18
  // in all. Comparing the whole array shows any write into the guards or the data.
  std::array<std::uint16_t, kBlockWords + 2 * kGuardWords> words;
  HostBuffer() { words.fill(kGuardWord); }
  // Points past the leading guards, at the ten words the driver may use.
  std::uint16_t* data() { return words.data() + kGuardWords; }
};

// Only 0, 1 and 2 are counted by code, and SoakFigures::results holds exactly three slots.
// Anything else goes to otherCodes.
bool IsFlaggedOutcome(ResultCode result) { return result < 0 || result > 2; }

class SoakRun {
 public:
  // Members are initialized in declaration order. port_ must come before line_, which takes
  // port_.peer, and simulator_ before serving_, which takes ownership of line_. Reordering the
  // member declarations would break this.
  explicit SoakRun(const SoakOptions& options)
      : options_(options),
        random_(options.seed),
        port_(OpenDrainedTestPort()),
        line_(new FaultyLine(std::move(port_.peer))),
        serving_(simulator_, std::unique_ptr<sim::Line>(line_)) {
    // Both recorders see every traced frame, in the order the simulator traces them.
    simulator_.SetTraceObserver([this](const sim::TraceEntry& entry) {
      NoteValuesRequest(entry);
      NoteReplyToAnotherRequest(entry);
    });
  }

  // Drops the observer, whose lambda captures this, before the members it touches are destroyed.
  ~SoakRun() { simulator_.SetTraceObserver(nullptr); }

  SoakFigures Run() {
    const auto start = std::chrono::steady_clock::now();
    // Clears the captured log before the run starts.
    ClearLog();  // keeps the driver's lines out of the report's way
    PrepareMachines();
    if (driver_.ColdStart(port_.driverName, options_.timeoutUnits) != kResultDone) {
      throw std::runtime_error("the driver does not start on " + port_.driverName);
    }
    // The loop continues from the count the opening returns, so the opening reads and the random
    // operations add up to options_.operations.
    for (std::uint64_t i = OpenWithALateMachine(); i < options_.operations; ++i) RunOperation(RandomOperation(), true);
    figures_.elapsed = std::chrono::steady_clock::now() - start;
    // Copies the atomic counter, written on the simulator's thread, once all operations have
    // returned.
    figures_.repliesToAnotherRequest = repliesToAnotherRequest_;
    return figures_;
  }

 private:
  // Gives every machine a random status and random values in every register. Each value comes from
  // the seeded engine, so a run is reproducible.
  void PrepareMachines() {
    for (int machine = 1; machine <= options_.machines; ++machine) {
      simulator_.SetStatus(machine, random_.Word());
      for (int address = 0; address < options_.registerBlocks * kBlockWords; ++address) {
        simulator_.SetRegister(machine, address, random_.Word());
      }
    }
  }

  struct Operation {
    int machine;
    SoakOperation kind;
    int first;  // the first register
  };

  Operation RandomOperation() {
    const int machine = 1 + random_.Below(options_.machines);
    // Picks 0 and 1 mean a block read, 2 a single write and 3 a block write.
    const int pick = random_.Below(4);  // reads half of the time
    const SoakOperation kind = pick < 2    ? SoakOperation::kBlockRead
                               : pick == 2 ? SoakOperation::kSingleWrite
                                           : SoakOperation::kBlockWrite;
    // The first register is block-aligned: with Below returning 7, the operation starts at
    // register 70.
    return Operation{machine, kind, random_.Below(options_.registerBlocks) * kBlockWords};
  }

  // The run opens as a host meets a line with a slow machine: the driver,
  // just started, knows none of the machines; the first request goes to one
  // that answers late, and the next ones to the others in turn while its
  // replies come. Returns the operations run.
  std::uint64_t OpenWithALateMachine() {
    std::uint64_t run = 0;
    // Stops early when there are fewer operations than machines. Machine 1 answers after 3.5
    // time-outs, the others after 40 ms, so its replies can come while the driver waits on them.
    for (int machine = 1; machine <= options_.machines && run < options_.operations; ++machine, ++run) {
      sim::MachineFaults faults;
      faults.replyDelayMs = machine == 1 ? options_.timeoutUnits * kLateReplyTimeouts : kPromptReplyMs;
      simulator_.SetFaults(machine, faults);
      // No random fault is injected here. RunOperation resets the machine's faults once its read
      // returns.
      RunOperation(Operation{machine, SoakOperation::kBlockRead, 0}, false);
    }
    // The late reply of the opening is counted once, even when the loop ran no read.
    ++figures_.faults[SoakFault::kLateReply];
    return run;
  }

  // The draws always follow the same order: status change, fault, then the operation's own draws.
  // Reordering them would change what a seed produces.
  void RunOperation(const Operation& operation, bool mayInjectFault) {
    const int machine = operation.machine;
    if (random_.Percent(kStatusChangePercent)) simulator_.SetStatus(machine, random_.Word());
    if (mayInjectFault && random_.Percent(options_.faultPercent)) {
      InjectFault(machine, operation.kind != SoakOperation::kBlockRead);
    }
    // Counters taken before the operation, so that any change can be put down to this operation.
    const int usedBefore = line_->CorruptionsUsed();
    const int corruptedBefore = line_->CorruptedReplies();
    switch (operation.kind) {
      case SoakOperation::kBlockRead:
        BlockRead(machine, operation.first, corruptedBefore);
        break;
      case SoakOperation::kSingleWrite:
        // A single write picks one register in the block, for example 70 + 3 = 73.
        Write(machine, operation.first + random_.Below(kBlockWords), 1);
        break;
      default:
        Write(machine, operation.first, kBlockWords);
        break;
    }
    // A corruption the line used during this operation is disarmed so a new one can be armed. An
    // unused one stays armed. The reset comes after the operation because BlockRead reads the
    // armed kind.
    if (line_->CorruptionsUsed() != usedBefore) armedCorruption_.reset();
    // Whatever fault was set, the machine answers normally from the next operation on.
    simulator_.SetFaults(machine, sim::MachineFaults{});
  }

  // --- Faults ---------------------------------------------------------

  void InjectFault(int machine, bool write) {
    static constexpr SoakFault kChoices[] = {SoakFault::kSilent,       SoakFault::kBadChecksum,
                                             SoakFault::kWrongCodes,   SoakFault::kCut,
                                             SoakFault::kNoise,        SoakFault::kNack,
                                             SoakFault::kSwappedBytes, SoakFault::kReplacedBytes,
                                             SoakFault::kLateReply};
    // Each of the nine kinds is equally likely.
    const SoakFault fault = kChoices[random_.Below(std::size(kChoices))];
    switch (fault) {
      case SoakFault::kNoise:
        return InjectNoise(machine);
      case SoakFault::kNack:
        // A refusal drawn for a read injects and counts nothing.
        if (write) InjectNack(machine);
        return;
      case SoakFault::kLateReply:
        return InjectLateReplies(machine);
      case SoakFault::kSwappedBytes:
      case SoakFault::kReplacedBytes:
        // Both corruptions are set on the line, not on a machine, so they hit the next reply of
        // any machine.
        return ArmCorruption(fault);
      default:
        return InjectScript(machine);
    }
  }

  // One to four replies, each a fault or a correct one, so that faults also
  // reach the later attempts and the second phase of a write.
  void InjectScript(int machine) {
    // Entry for entry, this array matches kCounted below, so one index gives both the reply fault
    // and the kind it is counted under. The two must keep the same order.
    static constexpr sim::ReplyFault kReplyFaults[] = {sim::ReplyFault::kSilent, sim::ReplyFault::kBadChecksum,
                                                       sim::ReplyFault::kWrongCodes, sim::ReplyFault::kCut};
    static constexpr SoakFault kCounted[] = {SoakFault::kSilent, SoakFault::kBadChecksum,
                                             SoakFault::kWrongCodes, SoakFault::kCut};
    std::vector<sim::ScriptedReply> script;
    // One to four entries. For example, with three entries the first two are each correct 30 % of
    // the time, and the third is always a fault.
    const int entries = 1 + random_.Below(kMaxScriptEntries);
    for (int i = 0; i < entries; ++i) {
      const bool correct = i + 1 < entries && random_.Percent(kCorrectReplyPercent);
      if (correct) {
        script.push_back(sim::ScriptedReply{});
        continue;
      }
      const int kind = random_.Below(std::size(kReplyFaults));
      // The second field is drawn from 0 to one less than the frame size.
      script.push_back(sim::ScriptedReply{kReplyFaults[kind], random_.Below(kFrameBytes)});
      // Only fault entries are counted, not correct ones.
      ++figures_.faults[kCounted[kind]];
    }
    simulator_.Script(machine, std::move(script));
  }

  // Noise that holds no reply start and does not end in a start byte, which
  // would swallow the reply's own: pure noise, always skipped.
  void InjectNoise(int machine) {
    sim::MachineFaults faults;
    // At least one byte, so the back() calls below always have an element.
    const int length = 1 + random_.Below(kMaxNoise);
    for (int i = 0; i < length; ++i) {
      std::uint8_t byte = random_.Byte();
      // A reply mark right after a start byte is bumped, so the noise never contains the pair that
      // starts a reply.
      if (byte == sim::kReplyMark && !faults.noiseBeforeReply.empty() && faults.noiseBeforeReply.back() == sim::kStartByte) {
        byte = sim::kReplyMark + 1;
      }
      faults.noiseBeforeReply.push_back(byte);
    }
    if (faults.noiseBeforeReply.back() == sim::kStartByte) faults.noiseBeforeReply.back() = sim::kStartByte + 1;
    simulator_.SetFaults(machine, faults);
    ++figures_.faults[SoakFault::kNoise];
  }

  void InjectNack(int machine) {
    sim::MachineFaults faults;
    // The refused position is drawn among the ten positions of a block.
    faults.nackIndex = random_.Below(kBlockWords);
    simulator_.SetFaults(machine, faults);
    ++figures_.faults[SoakFault::kNack];
  }

  // Replies that come when the driver has given the request up, and maybe
  // when it waits for the next one.
  void InjectLateReplies(int machine) {
    sim::MachineFaults faults;
    faults.replyDelayMs = options_.timeoutUnits * kLateReplyTimeouts;
    simulator_.SetFaults(machine, faults);
    ++figures_.faults[SoakFault::kLateReply];
  }

  // One corruption at a time: it waits for the next reply on the line.
  void ArmCorruption(SoakFault kind) {
    // While a corruption is armed, a new pick neither arms nor counts anything.
    if (armedCorruption_) return;
    ReplyCorruption corruption{};
    if (kind == SoakFault::kSwappedBytes) {
      // Both positions lie in the data area and may coincide. Swapping a byte with itself leaves
      // the reply as it was.
      corruption.first = sim::kDataAt + random_.Below(kDataBytes);
      corruption.second = sim::kDataAt + random_.Below(kDataBytes);
      corruption.swap = true;
    } else {
      // The positions skip the start byte and the reply mark.
      corruption.first = kExaminedFirst + random_.Below(kFrameBytes - kExaminedFirst);
      corruption.second = kExaminedFirst + random_.Below(kFrameBytes - kExaminedFirst);
      corruption.firstValue = random_.Byte();
      corruption.secondValue = random_.Byte();
    }
    line_->CorruptNextReply(corruption);
    armedCorruption_ = kind;
    ++figures_.faults[kind];
  }

  // --- Operations and their truth -------------------------------------

  bool Count(SoakOperation operation, ResultCode result) {
    // A false return tells the caller to skip all further checks on this result.
    if (IsFlaggedOutcome(result)) {
      ++figures_.otherCodes;
      return false;
    }
    // The first use of an operation creates its row of three zeros.
    ++figures_.results[operation][static_cast<std::size_t>(result)];
    return true;
  }

  // The comparison is made with the simulator's registers as they stand at the time of the call.
  bool ReadIsTheMachines(int machine, int first, const std::uint16_t* words) {
    for (int i = 0; i < kBlockWords; ++i) {
      if (words[i] != simulator_.Register(machine, first + i)) return false;
    }
    return true;
  }

  void BlockRead(int machine, int first, int corruptedBefore) {
    HostBuffer buffer;
    // A copy of the untouched, guard-filled buffer, for comparing all 18 words afterwards.
    const HostBuffer before = buffer;
    const ResultCode result =
        driver_.Transfer(kOpBlockRead, RegisterSpec(machine, first), kBlockWords, buffer.data());
    if (!Count(SoakOperation::kBlockRead, result)) return;
    // A corrupted reply is one that raised the line's count during this read. armedCorruption_
    // still holds its kind, because it is only reset after the operation.
    const bool corrupted = line_->CorruptedReplies() != corruptedBefore;
    if (corrupted) ++figures_.corruptedReadReplies[*armedCorruption_];
    if (result != kResultDone) {
      // A failed read must leave every word of the buffer, guards included, as it was.
      if (buffer.words != before.words) ++figures_.touchedBuffers;
      // When the driver's context marks the machine as disabled after the read fails, the host
      // writes to re-enable it, and that write is counted apart.
      if (result == kResultFailed && driver_.context().commDisabled[machine] != 0) ReEnable(machine);
      return;
    }
    const bool valuesTrue = ReadIsTheMachines(machine, first, buffer.data());
    // The simulator's unsigned status is compared as the driver's signed 16-bit value.
    const bool statusTrue = driver_.Status(machine) == static_cast<std::int16_t>(simulator_.Status(machine));
    if (valuesTrue && statusTrue) return;
    // The search for an earlier reply is made only for replies the line did not corrupt.
    const EarlierReply earlier = corrupted ? EarlierReply::kNone : TookAnEarlierReply(machine, first, buffer.data());
    if (corrupted) {
      ++figures_.corruptionsDelivered[*armedCorruption_];
    } else if (earlier == EarlierReply::kOfAnotherRequest) {
      ++figures_.othersRepliesTaken;
    } else if (earlier == EarlierReply::kOfTheSameBlock) {
      ++figures_.staleRepliesTaken;
    } else {
      // A single read can count as both a wrong value and a wrong status.
      figures_.wrongValues += valuesTrue ? 0 : 1;
      figures_.wrongStatus += statusTrue ? 0 : 1;
    }
  }

  enum class EarlierReply { kNone, kOfAnotherRequest, kOfTheSameBlock };

  // Whether the words and status delivered are those of a reply that went
  // out for an earlier request: one for another machine, block or command,
  // or an older reply of the same machine and block than the newest.
  EarlierReply TookAnEarlierReply(int machine, int first, const std::uint16_t* words) {
    const auto status = static_cast<std::uint16_t>(driver_.Status(machine));
    const std::vector<FaultyLine::Frame> replies = line_->RecentReplies();
    // The last entry is taken as the newest. A matching reply before it counts as stale. A match
    // on the last entry that is this read's own yields kNone.
    for (std::size_t r = 0; r < replies.size(); ++r) {
      const FaultyLine::Frame& reply = replies[r];
      bool same = sim::GetWord(reply, sim::kStatusAt) == status;
      for (int i = 0; i < kBlockWords; ++i) same = same && sim::GetDataWord(reply, i) == words[i];
      // A reply is this read's own when it carries the same machine, the same block number
      // (register 70 gives block 8) and the command "PD".
      const bool ours = sim::GetWord(reply, sim::kMachineAt) == machine &&
                        sim::GetWord(reply, sim::kBlockAt) == first / kBlockWords + 1 &&
                        sim::HasCode(reply, sim::kCommandAt, "PD");
      if (same && !ours) return EarlierReply::kOfAnotherRequest;
      if (same && r + 1 < replies.size()) return EarlierReply::kOfTheSameBlock;
    }
    return EarlierReply::kNone;
  }

  void Write(int machine, int first, int count) {
    HostBuffer buffer;
    // A single write's value sits in the second word of what goes to the driver, like the two-word
    // array in ReEnable.
    std::uint16_t* values = buffer.data() + (count == 1 ? 1 : 0);
    for (int i = 0; i < count; ++i) values[i] = random_.Word();
    const HostBuffer before = buffer;
    const bool single = count == 1;
    // Cleared before the transfer, so valuesRequests_ holds only this write's requests.
    ForgetValuesRequests();
    const ResultCode result = driver_.Transfer(single ? kOpSingleWrite : kOpBlockWrite,
                                               RegisterSpec(machine, first), count, buffer.data());
    if (!Count(single ? SoakOperation::kSingleWrite : SoakOperation::kBlockWrite, result)) return;
    // A write must leave the host's buffer unchanged, whatever its result.
    if (buffer.words != before.words) ++figures_.touchedBuffers;
    if (result == kResultDone) CheckWriteAnsweredZero(machine, first, values, count);
    // A write that failed yet stored its values is tallied, but is not counted as an untruth.
    if (result != kResultDone && Arrived(machine, first, values, count)) ++figures_.failedWritesThatArrived;
  }

  // A machine stores the values before its reply goes out, so a write
  // answered 0 on its own reply has arrived. One whose values request the
  // machine had not even received when the driver answered took the late
  // reply of an earlier request (a limit of the protocol); its values still
  // come, behind the requests whose replies were late.
  void CheckWriteAnsweredZero(int machine, int first, const std::uint16_t* values, int count) {
    // Once the machine has received the values request, the values must already be in its
    // registers. Otherwise the write is waited on for up to kArrivalWait.
    if (ValuesRequestReceived(machine, values, count)) {
      if (!Arrived(machine, first, values, count)) ++figures_.lostWrites;
      return;
    }
    ++figures_.writesOnLateReplies;
    if (!Arrives(machine, first, values, count)) ++figures_.lateWritesNeverArrived;
  }

  void ForgetValuesRequests() {
    std::lock_guard lock(valuesRequestsMutex_);
    valuesRequests_.clear();
  }

  // Called on the simulator's thread with every frame it receives or sends.
  void NoteValuesRequest(const sim::TraceEntry& entry) {
    // Only frames the simulator received, of full frame size, with the command "PS" are kept.
    if (!entry.received || entry.bytes.size() != sim::kFrameSize ||
        !sim::HasCode(entry.bytes, sim::kCommandAt, "PS")) {
      return;
    }
    FaultyLine::Frame frame;
    std::copy(entry.bytes.begin(), entry.bytes.end(), frame.begin());
    std::lock_guard lock(valuesRequestsMutex_);
    valuesRequests_.push_back(frame);
  }

  // A whole reply that went out while the driver waited for another
  // machine's or command's reply: what the driver must not take.
  void NoteReplyToAnotherRequest(const sim::TraceEntry& entry) {
    // Frames shorter than a whole frame, such as cut replies, are ignored.
    if (entry.bytes.size() < sim::kFrameSize) return;
    const auto frame = entry.bytes.end() - kFrameBytes;  // after any noise
    // The heading is the two machine bytes and the command byte.
    const std::array<std::uint8_t, 3> heading{frame[sim::kMachineAt], frame[sim::kMachineAt + 1], frame[sim::kCommandAt]};
    // A received frame becomes the current request. A sent frame with a different heading counts
    // as a reply to another request. Both run on the simulator's thread, so the heading needs no
    // lock.
    if (entry.received) {
      lastRequestHeading_ = heading;
    } else if (heading != lastRequestHeading_) {
      ++repliesToAnotherRequest_;
    }
  }

  bool ValuesRequestReceived(int machine, const std::uint16_t* values, int count) {
    std::lock_guard lock(valuesRequestsMutex_);
    for (const FaultyLine::Frame& frame : valuesRequests_) {
      bool same = sim::GetWord(frame, sim::kMachineAt) == machine;
      // Matches the machine and the first `count` data words, not the register address.
      for (int i = 0; i < count && same; ++i) same = sim::GetDataWord(frame, i) == values[i];
      if (same) return true;
    }
    return false;
  }

  bool Arrived(int machine, int first, const std::uint16_t* values, int count) const {
    for (int i = 0; i < count; ++i) {
      if (simulator_.Register(machine, first + i) != values[i]) return false;
    }
    return true;
  }

  bool Arrives(int machine, int first, const std::uint16_t* values, int count) const {
    // Polls every millisecond for up to 15 s, and returns whether the values ever arrived.
    return test_support::Eventually([&] { return Arrived(machine, first, values, count); }, kArrivalWait,
                                    std::chrono::milliseconds(1));
  }

  // The host's way back for a machine the driver disabled: 0 into "$COMM".
  void ReEnable(int machine) {
    std::uint16_t zero[2] = {0, 0};
    // Counted as kReEnable, which SoakFigures::Operations leaves out.
    Count(SoakOperation::kReEnable, driver_.Transfer(kOpSingleWrite, CommSpec(machine), 1, zero));
  }

  SoakOptions options_;
  Random random_;
  TestPort port_;
  sim::Simulator simulator_;
  // Valid as long as serving_ lives. serving_ is destroyed before simulator_ and before the rest
  // of the members above it.
  FaultyLine* line_;  // owned by serving_
  sim::SimulatorThread serving_;
  DriverInstance driver_;
  SoakFigures figures_;
  // The kind of corruption waiting on the line, or empty when none is armed.
  std::optional<SoakFault> armedCorruption_;
  std::mutex valuesRequestsMutex_;
  std::vector<FaultyLine::Frame> valuesRequests_;  // since the current write began
  std::array<std::uint8_t, 3> lastRequestHeading_{};  // machine and command, on the simulator's thread
  // Atomic because it is written on the simulator's thread and read by Run.
  std::atomic<std::uint64_t> repliesToAnotherRequest_{0};
};

// --- The report ---------------------------------------------------------

const char* Name(SoakOperation operation) {
  switch (operation) {
    case SoakOperation::kBlockRead: return "block read (10 registers)";
    case SoakOperation::kSingleWrite: return "single write";
    case SoakOperation::kBlockWrite: return "block write (10 registers)";
    case SoakOperation::kReEnable: return "re-enable a disabled machine (0 into \"$COMM\")";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

const char* Name(SoakFault fault) {
  switch (fault) {
    case SoakFault::kSilent: return "reply not sent (silent)";
    case SoakFault::kBadChecksum: return "checksum byte off by one";
    case SoakFault::kWrongCodes: return "other command and second codes";
    case SoakFault::kCut: return "reply cut after 0 to 35 bytes";
    case SoakFault::kNoise: return "1 to 24 bytes of noise before every reply";
    case SoakFault::kNack: return "one register refused (acknowledgement 0), in a write";
    case SoakFault::kSwappedBytes: return "two bytes of the data area swapped (checksum kept)";
    case SoakFault::kReplacedBytes: return "two bytes of a reply replaced at random";
    case SoakFault::kLateReply: return "replies delayed to 3.5 time-outs";
  }
  return "";
}

// Returns 0 for a kind that never got an entry in the map.
std::uint64_t Get(const std::map<SoakFault, std::uint64_t>& counts, SoakFault fault) {
  const auto found = counts.find(fault);
  return found == counts.end() ? 0 : found->second;
}

}  // namespace

// Adds the three result codes of each host operation, leaving out re-enables. Results outside 0 to
// 2 are not counted, so the total falls short of options.operations by otherCodes.
std::uint64_t SoakFigures::Operations() const {
  std::uint64_t total = 0;
  for (const auto& [operation, codes] : results) {
    if (operation == SoakOperation::kReEnable) continue;
    for (std::uint64_t count : codes) total += count;
  }
  return total;
}

// The SoakRun is a temporary, destroyed once Run has returned its figures.
SoakFigures RunSoak(const SoakOptions& options) { return SoakRun(options).Run(); }

std::string SoakReport(const SoakOptions& options, const SoakFigures& figures,
                       const std::string& command) {
  // Shown in the report truncated to whole seconds.
  const double seconds = std::chrono::duration<double>(figures.elapsed).count();
  std::ostringstream out;
  // Registers run up to blocks × 10 - 1, for example 199 for 20 blocks. The time-out is units × 10
  // ms.
  out << "# Soak report\n\n"
      << "Made by `" << command << "`: seed " << options.seed << ", " << options.operations
      << " host operations on machines 1 to " << options.machines << " (registers 0 to "
      << options.registerBlocks * kBlockWords - 1 << "), reply time-out "
      << options.timeoutUnits * 10 << " ms, a fault injected before " << options.faultPercent
      << " % of the operations. Ran " << static_cast<long long>(seconds) << " s.\n\n"
      << "The machines' register memory in the simulator is the truth: a machine stores the\n"
      << "values of every values request that reaches it, whatever becomes of its reply.\n\n"
      << "## Nothing lost\n\n| Figure | Count |\n|---|---:|\n"
      << "| reads answered 0 with a value that is not the machine's | " << figures.wrongValues << " |\n"
      << "| reads answered 0 with a late reply to a request for another machine or block | "
      << figures.othersRepliesTaken << " |\n"
      << "| writes answered 0 that did not reach the machine | " << figures.lostWrites << " |\n"
      << "| status words not the machine's after a read answered 0 | " << figures.wrongStatus << " |\n"
      << "| failed reads or writes that changed the host's buffer | " << figures.touchedBuffers << " |\n"
      << "| results other than 0, 1 and 2 | " << figures.otherCodes << " |\n"
      << "| **total (must be 0)** | **" << figures.Untruths() << "** |\n\n"
      << "Corrupted replies that the checksum let through, and a machine's late reply taken by\n"
      << "a later request for the same machine and block, are the protocol's limits, counted\n"
      << "apart below.\n\n"
      << "## Operations by result\n\n| Operation | 0 | 1 | 2 | total |\n|---|---:|---:|---:|---:|\n";
  // Rows come in enum order and exist only for operations that had a counted result, re-enables
  // included.
  for (const auto& [operation, codes] : figures.results) {
    out << "| " << Name(operation) << " | " << codes[0] << " | " << codes[1] << " | " << codes[2]
        << " | " << codes[0] + codes[1] + codes[2] << " |\n";
  }
  out << "\nHost operations: " << figures.Operations() << ". Writes answered 1 or 2 whose values "
      << "had reached the machine all the same: " << figures.failedWritesThatArrived << ".\n\n"
      << "## Faults injected\n\n| Fault | Count |\n|---|---:|\n";
  std::uint64_t faults = 0;
  for (const auto& [fault, count] : figures.faults) {
    out << "| " << Name(fault) << " | " << count << " |\n";
    faults += count;
  }
  out << "| **total** | **" << faults << "** |\n\n"
      << "## What the additive checksum lets through (a limit of the protocol)\n\n"
      << "| Corruption | replies to block reads it changed | delivered to the host with 0 |\n"
      << "|---|---:|---:|\n";
  // Both corruption kinds are always listed, with 0 for a kind that never occurred.
  for (SoakFault fault : {SoakFault::kSwappedBytes, SoakFault::kReplacedBytes}) {
    out << "| " << Name(fault) << " | " << Get(figures.corruptedReadReplies, fault) << " | "
        << Get(figures.corruptionsDelivered, fault) << " |\n";
  }
  out << "\nThe checksum is a sum of bytes: it cannot see bytes that trade places, and it\n"
      << "misses a random change of two bytes whenever their differences cancel (about one\n"
      << "in 256). Such a reply is indistinguishable from a true one to any receiver.\n\n"
      << "## Late replies (a limit of the protocol)\n\n"
      << "Replies that went out while the driver waited for another machine's or command's\n"
      << "reply: " << figures.repliesToAnotherRequest << ". None of them may be taken (counted above),\n"
      << "from the first exchange on: the run starts with a read of a machine that answers late,\n"
      << "by a driver just started that has met none of the machines.\n\n"
      << "A machine's reply that came after its request's last attempt was given up looks the\n"
      << "same as its reply to the next request for the same block: reads answered 0 with such\n"
      << "an earlier reply: " << figures.staleRepliesTaken << ". Writes answered 0 on an earlier reply of\n"
      << "their own machine, before it had received their own values request: "
      << figures.writesOnLateReplies << "; of these, writes whose values never reached the machine: "
      << figures.lateWritesNeverArrived << ".\n";
  return out.str();
}
