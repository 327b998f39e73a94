/*
 * Keeps the hundred machines' state behind one mutex and serves the driver's requests on a Line.
 * Serve reads bytes into a RequestStream, and each complete frame is recorded, answered (Answer
 * changes the machine's registers, then Shape applies script and standing faults) and queued by
 * due time. SendDueReplies then writes the replies that are due, paced byte by byte when a baud
 * rate is set. Setters and getters lock the same mutex (pacing is an atomic instead), so they may
 * run from other threads while serving.
 */
#include "sim/simulator.h"

#include "helpers/line_text.h"

#include <algorithm>
#include <cstdio>

#include "sim/pacing.h"
#include "sim/request_stream.h"

namespace sim {
namespace {

// Serve looks at its stop flag at least this often.
constexpr int kReadSliceMs = 20;
// The oldest entries go beyond this, so a long-running line keeps bounded memory.
constexpr std::size_t kTraceLimit = 100'000;

// The command arrays take a two-letter literal with its terminating NUL; both codes must match for
// the request kind.
bool IsRequest(const WireFrame& frame, const char (&command)[3], const char (&second)[3]) {
  return HasCode(frame, kCommandAt, command) && HasCode(frame, kSecondCodeAt, second);
}

// Every reply starts from the request: machine number, command code and block number are echoed,
// the second code becomes DR and the status word is the machine's; data words stay zero until a
// handler fills them.
WireFrame ReplyHeader(const WireFrame& request, std::uint16_t status) {
  WireFrame reply{};
  reply[0] = kStartByte;
  reply[1] = kReplyMark;
  std::copy_n(request.begin() + kMachineAt, 4, reply.begin() + kMachineAt);  // machine, command
  PutCode(reply, kSecondCodeAt, "DR");
  std::copy_n(request.begin() + kBlockAt, 2, reply.begin() + kBlockAt);
  PutWord(reply, kStatusAt, status);
  return reply;
}


}  // namespace

std::string FormatTraceEntry(const TraceEntry& entry) {
  return helpers::TraceLine(helpers::WallClockOf(entry.when), entry.received ? "RX" : "TX", entry.bytes);
}

Simulator::Simulator() : machines_(kMachines) {}

// Out-of-range machine numbers give null, which every setter and getter treats as nothing to do or
// a zero/default answer.
Simulator::Machine* Simulator::FindMachine(int machine) {
  return machine >= 0 && machine < kMachines ? &machines_[machine] : nullptr;
}

const Simulator::Machine* Simulator::FindMachine(int machine) const {
  return machine >= 0 && machine < kMachines ? &machines_[machine] : nullptr;
}

void Simulator::SetPresent(int machine, bool present) {
  std::lock_guard lock(mutex_);
  if (Machine* m = FindMachine(machine)) m->present = present;
}

void Simulator::SetStatus(int machine, std::uint16_t status) {
  std::lock_guard lock(mutex_);
  if (Machine* m = FindMachine(machine)) m->status = status;
}

void Simulator::SetRegister(int machine, int address, std::uint16_t value) {
  std::lock_guard lock(mutex_);
  Machine* m = FindMachine(machine);
  if (m != nullptr && address >= 0 && address < kRegisters) m->registers[address] = value;
}

void Simulator::SetRegisters(int machine, int address, std::span<const std::uint16_t> values) {
  std::lock_guard lock(mutex_);
  Machine* m = FindMachine(machine);
  if (m == nullptr || address < 0 || address >= kRegisters) return;
  // Clipped so that the copy stops at the last register: e.g. address 9998 with five values stores
  // two.
  const std::size_t count = std::min<std::size_t>(values.size(), kRegisters - address);
  std::copy_n(values.begin(), count, m->registers.begin() + address);
}

void Simulator::SetReadOnly(int machine, int address, bool readOnly) {
  std::lock_guard lock(mutex_);
  Machine* m = FindMachine(machine);
  if (m != nullptr && address >= 0 && address < kRegisters) m->readOnly[address] = readOnly;
}

void Simulator::SetFaults(int machine, const MachineFaults& faults) {
  std::lock_guard lock(mutex_);
  if (Machine* m = FindMachine(machine)) {
    m->faults = faults;
    m->repliesSinceFaultsSet = 0;
  }
}

bool Simulator::ChangeFaults(int machine, const std::function<bool(MachineFaults&)>& change) {
  std::lock_guard lock(mutex_);
  Machine* m = FindMachine(machine);
  if (m == nullptr) return false;
  MachineFaults changed = m->faults;
  if (!change(changed)) return false;
  m->faults = std::move(changed);
  m->repliesSinceFaultsSet = 0;
  return true;
}

void Simulator::ClearScript(int machine) {
  std::lock_guard lock(mutex_);
  if (Machine* m = FindMachine(machine)) m->script.clear();
}

void Simulator::Script(int machine, std::vector<ScriptedReply> replies) {
  std::lock_guard lock(mutex_);
  if (Machine* m = FindMachine(machine)) m->script.insert(m->script.end(), replies.begin(), replies.end());
}

// An atomic store outside the lock; Send and Schedule each read it once, so a change takes effect
// from the next reply.
void Simulator::SetPacing(std::uint32_t baudRate) { pacingBaud_ = baudRate; }

std::uint16_t Simulator::Register(int machine, int address) const {
  std::lock_guard lock(mutex_);
  const Machine* m = FindMachine(machine);
  return m != nullptr && address >= 0 && address < kRegisters ? m->registers[address] : 0;
}

std::uint16_t Simulator::Status(int machine) const {
  std::lock_guard lock(mutex_);
  const Machine* m = FindMachine(machine);
  return m != nullptr ? m->status : 0;
}

bool Simulator::Present(int machine) const {
  std::lock_guard lock(mutex_);
  const Machine* m = FindMachine(machine);
  return m != nullptr && m->present;
}

bool Simulator::ReadOnly(int machine, int address) const {
  std::lock_guard lock(mutex_);
  const Machine* m = FindMachine(machine);
  return m != nullptr && address >= 0 && address < kRegisters && m->readOnly[address];
}

MachineFaults Simulator::Faults(int machine) const {
  std::lock_guard lock(mutex_);
  const Machine* m = FindMachine(machine);
  return m != nullptr ? m->faults : MachineFaults{};
}

MachineState Simulator::State(int machine) const {
  std::lock_guard lock(mutex_);
  const Machine* m = FindMachine(machine);
  if (m == nullptr) return {};
  return MachineState{m->present, m->status, m->faults, m->script.size(), m->registers};
}

void Simulator::SetTraceObserver(std::function<void(const TraceEntry&)> observer) {
  std::lock_guard lock(mutex_);
  traceObserver_ = std::move(observer);
}

std::vector<TraceEntry> Simulator::Trace() const {
  std::lock_guard lock(mutex_);
  return {trace_.begin(), trace_.end()};
}

std::vector<std::vector<std::uint8_t>> Simulator::ReceivedFrames() const {
  std::lock_guard lock(mutex_);
  std::vector<std::vector<std::uint8_t>> frames;
  for (const TraceEntry& entry : trace_) {
    if (entry.received) frames.push_back(entry.bytes);
  }
  return frames;
}

void Simulator::ClearTrace() {
  std::lock_guard lock(mutex_);
  trace_.clear();
}

std::string Simulator::FormatTrace() const {
  std::string text;
  for (const TraceEntry& entry : Trace()) text += FormatTraceEntry(entry) + '\n';
  return text;
}

void Simulator::Record(bool received, Clock::time_point when, const std::uint8_t* bytes,
                       std::size_t count) {
  TraceEntry entry{when, received, std::vector<std::uint8_t>(bytes, bytes + count)};
  // The observer is copied under the lock and called after it is released, so an observer that
  // calls back into the Simulator does not block on the non-recursive mutex.
  std::function<void(const TraceEntry&)> observer;
  {
    std::lock_guard lock(mutex_);
    observer = traceObserver_;
    trace_.push_back(entry);
    // At most kTraceLimit entries remain; each push past it drops the oldest.
    if (trace_.size() > kTraceLimit) trace_.pop_front();
  }
  if (observer) observer(entry);
}

void Simulator::ReadBlock(const Machine& machine, const WireFrame& request, WireFrame& reply) const {
  // Blocks are numbered from 1: block 1 covers registers 0 to kDataWords-1, block 2 the next
  // kDataWords, and so on; addresses outside 0..kRegisters-1 (block 0, or blocks past the end)
  // leave their data words zero.
  const int first = (GetWord(request, kBlockAt) - 1) * kDataWords;
  for (int i = 0; i < kDataWords; ++i) {
    const int address = first + i;
    if (address >= 0 && address < kRegisters) PutDataWord(reply, i, machine.registers[address]);
  }
}

// The driver lists consecutive registers from word 0 on and zero-fills the
// rest, so the list ends where the run of consecutive numbers breaks.
void Simulator::ListRegisters(Machine& machine, const WireFrame& request, WireFrame& reply) {
  machine.writeList.clear();
  const int first = GetDataWord(request, 0);
  for (int j = 0; j < kDataWords; ++j) {
    const int address = GetDataWord(request, j);
    // e.g. words 100, 101, 102, 0, ... list three registers; a list starting at 0 followed by
    // zero-fill ends after the first word, since 0 is not 1.
    if (address != first + j) break;
    // A register past the end, a read-only one or the position of the nack fault is refused:
    // recorded as -1 and acknowledged 0.
    const bool accepted =
        address < kRegisters && !machine.readOnly[address] && j != machine.faults.nackIndex;
    machine.writeList.push_back(accepted ? address : -1);
    PutDataWord(reply, j, accepted ? 1 : 0);
  }
}

// Values are stored as they arrive, whatever becomes of the reply: a machine
// that received them keeps them even when its answer is lost.
void Simulator::StoreValues(Machine& machine, const WireFrame& request, WireFrame& reply) {
  // Values are matched to the last register list by position; with no list, writeList is empty and
  // nothing is stored. Refused entries and the nack position keep the acknowledgement 0 from the
  // header.
  for (int j = 0; j < static_cast<int>(machine.writeList.size()); ++j) {
    const int address = machine.writeList[j];
    if (address < 0 || j == machine.faults.nackIndex) continue;
    machine.registers[address] = GetDataWord(request, j);
    PutDataWord(reply, j, 1);
  }
}

Simulator::ReplyShape Simulator::NextShape(Machine& machine) {
  if (!machine.script.empty()) {
    // A waiting script entry decides silence, checksum, codes, cut and nack for this reply in
    // place of the standing faults, whose countdowns stay untouched; noise, delay and echo word
    // still come from the standing faults in Shape.
    const ScriptedReply scripted = machine.script.front();
    machine.script.pop_front();
    return ReplyShape{scripted.fault == ReplyFault::kSilent,
                      scripted.fault == ReplyFault::kBadChecksum,
                      scripted.fault == ReplyFault::kWrongCodes,
                      scripted.fault == ReplyFault::kCut ? scripted.cutAfterBytes : -1,
                      scripted.fault == ReplyFault::kNack ? scripted.nackIndex : -1};
  }
  MachineFaults& faults = machine.faults;
  // e.g. silentAfterReplies 2: two replies go out, repliesSinceFaultsSet reaches 2, and every
  // later request goes unanswered until the faults are set again.
  if (faults.silent ||
      (faults.silentAfterReplies >= 0 && machine.repliesSinceFaultsSet >= faults.silentAfterReplies)) {
    return ReplyShape{.silent = true};
  }
  ReplyShape shape{.badChecksum = faults.badChecksumReplies > 0,
                   .wrongCodes = faults.wrongCodeReplies > 0,
                   .cutAfterBytes = faults.cutAfterBytes};
  // Countdowns: badChecksumReplies 3 spoils this reply and the next two, then stays at 0.
  faults.badChecksumReplies = std::max(0, faults.badChecksumReplies - 1);
  faults.wrongCodeReplies = std::max(0, faults.wrongCodeReplies - 1);
  return shape;
}

Simulator::PlannedReply Simulator::Shape(Machine& machine, WireFrame& reply) {
  const ReplyShape shape = NextShape(machine);
  // A silent reply adds nothing to the count and sends no noise either.
  if (shape.silent) return {};
  ++machine.repliesSinceFaultsSet;
  if (machine.faults.fixedEchoWord >= 0) {
    const auto word = static_cast<std::uint16_t>(machine.faults.fixedEchoWord);
    PutWord(reply, kMachineAt, word);
    PutWord(reply, kBlockAt, word);
  }
  // Only a scripted nack reaches here; the standing nackIndex is applied while listing and
  // storing.
  if (shape.nackWord >= 0 && shape.nackWord < kDataWords) PutDataWord(reply, shape.nackWord, 0);
  if (shape.wrongCodes) {
    PutCode(reply, kCommandAt, "XX");
    PutCode(reply, kSecondCodeAt, "YY");
  }
  // The checksum is taken after the codes are changed, so a wrong-codes reply still checks out
  // unless a bad checksum is also asked for.
  reply[kChecksumAt] = static_cast<std::uint8_t>(WireChecksum(reply) + (shape.badChecksum ? 1 : 0));
  const std::size_t length =
      shape.cutAfterBytes >= 0 ? std::min<std::size_t>(shape.cutAfterBytes, kFrameSize) : kFrameSize;
  // Noise goes in front of the possibly cut frame, in one byte run that is sent as a single reply.
  PlannedReply planned{machine.faults.noiseBeforeReply, machine.faults.replyDelayMs};
  planned.bytes.insert(planned.bytes.end(), reply.begin(), reply.begin() + length);
  return planned;
}

// The reply due to `request`, empty when the machine does not answer; the
// machine's memory changes here, before any reply fault is applied.
std::optional<Simulator::PlannedReply> Simulator::Answer(const WireFrame& request) {
  // A garbled request gets no answer, though Schedule has already recorded it.
  if (!HasValidChecksum(request)) return std::nullopt;
  std::lock_guard lock(mutex_);
  Machine* machine = FindMachine(GetWord(request, kMachineAt));
  if (machine == nullptr || !machine->present) return std::nullopt;
  WireFrame reply = ReplyHeader(request, machine->status);
  if (IsRequest(request, "PD", "DR")) {
    ReadBlock(*machine, request, reply);
  } else if (IsRequest(request, "LS", "RW")) {
    ListRegisters(*machine, request, reply);
  } else if (IsRequest(request, "PS", "RW")) {
    StoreValues(*machine, request, reply);
  } else {
    // An unknown request gets no answer and uses up no script entry or countdown.
    return std::nullopt;
  }
  PlannedReply planned = Shape(*machine, reply);
  if (planned.bytes.empty()) return std::nullopt;
  return planned;
}

// The reply is recorded before it goes out, so that whoever has read it
// finds it in the trace.
bool Simulator::Send(Line& line, const std::vector<std::uint8_t>& bytes, const std::atomic<bool>& stop) {
  const std::uint32_t baud = pacingBaud_;
  const auto start = Clock::now();
  Record(false, start, bytes.data(), bytes.size());
  if (baud == 0) return line.Write(bytes.data(), bytes.size());
  const auto byteTime = ByteTime(baud);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Each byte waits for its own slot, one byte time after the previous one: e.g. the third byte
    // goes out no earlier than start plus three byte times. A stop while waiting ends the send
    // quietly and reports the line as still there.
    if (!WaitUntil(start + byteTime * static_cast<int>(i + 1), stop)) return true;
    if (!line.Write(&bytes[i], 1)) return false;
  }
  return true;
}

// Each machine answers on its own time: a machine that takes long to reply
// holds up no other machine's reply, as on a real line.
void Simulator::Schedule(const WireFrame& request, Clock::time_point firstByteSeen, ReplyQueue& queue) {
  Record(true, firstByteSeen, request.data(), request.size());
  std::optional<PlannedReply> reply = Answer(request);
  if (!reply) return;
  // The due time counts from the request's first byte: its delay plus, when paced, one frame's
  // wire time for the request to finish arriving.
  Clock::time_point due = firstByteSeen + std::chrono::milliseconds(reply->delayMs);
  if (const std::uint32_t baud = pacingBaud_; baud != 0) due += ByteTime(baud) * static_cast<int>(kFrameSize);
  queue.emplace(due, std::move(reply->bytes));
}

// False when the line is gone.
bool Simulator::SendDueReplies(Line& line, ReplyQueue& queue, const std::atomic<bool>& stop) {
  // Reads wait in whole milliseconds: a reply due within one is waited for here.
  while (!stop && !queue.empty() && queue.begin()->first - Clock::now() < std::chrono::milliseconds(1)) {
    // Holds the reply until it is really due, since the loop condition lets in replies up to a
    // millisecond early.
    if (!WaitUntil(queue.begin()->first, stop)) return true;
    const std::vector<std::uint8_t> bytes = std::move(queue.begin()->second);
    queue.erase(queue.begin());
    if (!Send(line, bytes, stop)) return false;
  }
  return true;
}

void Simulator::Serve(Line& line, const std::atomic<bool>& stop) {
  RequestStream stream;
  ReplyQueue queue;
  WireFrame request{};
  Clock::time_point firstByteSeen;
  while (!stop) {
    int waitMs = kReadSliceMs;
    if (!queue.empty()) {
      // The read waits no longer than the earliest reply needs: e.g. a reply due in 7 ms gives a 7
      // ms read, an overdue one gives 0, and one far off (or none queued) gives kReadSliceMs.
      const auto untilDue = std::chrono::duration_cast<std::chrono::milliseconds>(queue.begin()->first - Clock::now());
      waitMs = static_cast<int>(std::clamp<std::int64_t>(untilDue.count(), 0, kReadSliceMs));
    }
    const int got = line.Read(stream.Space(), stream.SpaceLeft(), waitMs);
    // A failed read means the line is gone; replies still queued are dropped.
    if (got < 0) return;
    if (got > 0) stream.Appended(static_cast<std::size_t>(got), Clock::now());
    while (!stop && stream.Take(request, firstByteSeen)) Schedule(request, firstByteSeen, queue);
    if (!SendDueReplies(line, queue, stop)) return;
  }
}

SimulatorThread::SimulatorThread(Simulator& simulator, std::unique_ptr<Line> line)
    : simulator_(simulator), line_(std::move(line)) {
  // Without a line no thread starts, and HangUp only sets the flag.
  if (line_) thread_ = std::thread([this] { simulator_.Serve(*line_, stop_); });
}

SimulatorThread::~SimulatorThread() { HangUp(); }

void SimulatorThread::HangUp() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  // The line is closed only after the serving thread has joined, so that Serve is never left
  // reading a closed line.
  if (line_) line_->Close();
}

}  // namespace sim
