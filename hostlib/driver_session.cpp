/*
 * Wraps the driver's single KelMain entry. Every operation goes through Call, which builds a
 * HostRequest on the session's context buffer, times the call and gathers the log lines the driver
 * wrote on this thread. The constructor asks the driver for its context size and sizes the buffer.
 * Start cold-starts the line, setting the rate on the device first when RateSetOnDevice says so,
 * and keeps the settings that later ReplyTimes quote. Register, status and flag accesses build
 * AddressSpecs, pass through Transfer, and have their ResultCodes mapped to Outcomes.
 */
#include "hostlib/driver_session.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "hostlib/device_rate.h"
#include "hostlib/line_timing.h"
#include "hostlog/bramel.h"

namespace hostside {
namespace {

constexpr std::int32_t kWordWidth = 16;
constexpr int kBlockReadExchanges = 1;
constexpr int kRegisterWriteExchanges = 2;  // the register list, then the values

AddressSpec RegisterSpec(int machine, int registerNumber) {
  return AddressSpec{machine, kKindRegister, registerNumber, kWholeWord, kWordWidth};
}

AddressSpec StatusSpec(int machine) { return AddressSpec{machine, kKindStatus, 0, kWholeWord, kWordWidth}; }

AddressSpec CommFlagSpec(int machine) {
  return AddressSpec{kCommFlagMachine, kKindComm, machine, kWholeWord, kWordWidth};
}

bool IsMachine(int machine) { return machine >= 0 && machine < kMachines; }

// On a read, kResultRejected means a reply came but was bad; on a write, it means the machine did
// not acknowledge. Every other failing code counts as no answer.
Outcome ReadOutcome(ResultCode result) {
  switch (result) {
    case kResultDone: return Outcome::kDone;
    case kResultRejected: return Outcome::kBadReply;
    default: return Outcome::kNoAnswer;
  }
}

Outcome WriteOutcome(ResultCode result) {
  switch (result) {
    case kResultDone: return Outcome::kDone;
    case kResultRejected: return Outcome::kNotAcknowledged;
    default: return Outcome::kNoAnswer;
  }
}

}  // namespace

std::optional<ReplyTime> AnsweredIn(const BlockRead& read) {
  return read.outcome == Outcome::kDone ? read.replyTime : std::nullopt;
}

std::optional<ReplyTime> AnsweredIn(const WriteResult& write) {
  return write.outcome == Outcome::kDone ? write.replyTime : std::nullopt;
}

std::string OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kDone: return "ok";
    case Outcome::kNoAnswer: return "no-answer";
    case Outcome::kDisabled: return "disabled";
    case Outcome::kBadReply: return "bad-reply";
    case Outcome::kNotAcknowledged: return "not-acknowledged";
    case Outcome::kRefused: return "refused";
  }
  return "?";
}

DriverSession::DriverSession(KelMainFunction kelMain) : kelMain_(kelMain) {
  // The host shows the driver's lines itself, in order with its own messages.
  BramelSetEcho(0);
  // Lines left on this thread from earlier are cleared, so the first call's log holds only its own
  // lines.
  BramelClearThread();
  Call(kOpGetKelInfo, &info_);
  const std::size_t contextBytes = static_cast<std::size_t>(info_.contextSize);
  // The size is rounded up to whole max_align_t units so the context is aligned for any type: 20
  // bytes with a 16-byte max_align_t take 2 units, 32 bytes.
  context_.resize((contextBytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
}

DriverSession::~DriverSession() {
  if (started_) End();
}

ResultCode DriverSession::Call(std::uint32_t operation, void* params) {
  HostRequest request{};
  request.context = reinterpret_cast<DriverContext*>(context_.data());
  request.operation = operation;
  request.params = params;
  const auto start = std::chrono::steady_clock::now();
  const ResultCode result = kelMain_(&request);
  // The time covers the whole KelMain call, line exchange included; LastCallTime quotes it.
  lastCallMs_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  CollectLog();
  return result;
}

void DriverSession::CollectLog() {
  lastLog_.clear();
  const int count = BramelThreadLineCount();
  for (int i = 0; i < count; ++i) {
    LogLine line{0, {}};
    // A first copy with no buffer gives the line's length, and a negative length skips that line.
    const int length = BramelCopyThreadLine(i, &line.level, nullptr, 0);
    if (length < 0) continue;
    // The buffer has room for one more character than the line, and the string is then cut back to
    // the line's length.
    line.text.resize(static_cast<std::size_t>(length) + 1);
    BramelCopyThreadLine(i, &line.level, line.text.data(), length + 1);
    line.text.resize(static_cast<std::size_t>(length));
    if (echo_) echo_(line);
    lastLog_.push_back(std::move(line));
  }
  if (count > 0) BramelClearThread();
}

ResultCode DriverSession::Start(const StartSettings& settings) {
  // When the rate must go to the device itself and that fails, the driver is never cold-started.
  if (RateSetOnDevice(settings.line) && !SetDeviceRate(settings.portName, settings.line.baudRate)) {
    started_ = false;
    return kResultFailed;
  }
  ColdStartParams params{};
  // strncpy with size - 1 into the zeroed params leaves the name terminated, and a longer name is
  // cut.
  std::strncpy(params.portName, settings.portName.c_str(), kPortNameSize - 1);
  params.openPort = 1;
  params.timeout = TimeoutUnits(settings.timeoutMs);
  params.line = DriverSettings(settings.line);
  const ResultCode result = Call(kOpColdStart, &params);
  started_ = result == kResultDone;
  // settings_ changes only on success, so a failed Start leaves the earlier timeout and rate in
  // later ReplyTimes.
  if (started_) settings_ = settings;
  return result;
}

ResultCode DriverSession::End() {
  // started_ is cleared before the call, so the destructor never ends the session a second time,
  // whatever End returns.
  started_ = false;
  return Call(kOpEndKel, nullptr);
}

ResultCode DriverSession::Parse(const std::string& text, std::int32_t dataType,
                                std::optional<std::int32_t> blockCount, AddressSpec* spec) {
  ParserParams params{};
  params.text = text.c_str();
  params.dataType = dataType;
  params.blockCount = blockCount.value_or(0);
  params.spec = *spec;
  // A block count selects the block parser. The spec goes in and comes back through *spec as the
  // driver filled it.
  const ResultCode result = Call(blockCount ? kOpBlockAddressParser : kOpSingleAddressParser, &params);
  *spec = params.spec;
  return result;
}

ResultCode DriverSession::Transfer(std::uint32_t operation, const AddressSpec& spec, std::int32_t count,
                                   std::uint16_t* data) {
  TransferParams params{};
  params.spec = spec;
  params.count = count;
  params.data = data;
  return Call(operation, &params);
}

BlockRead DriverSession::ReadBlock(int machine, int firstRegister) {
  BlockRead read;
  read.readAt = std::chrono::system_clock::now();  // a read refused before the line is stamped with the refusal
  const std::optional<std::uint16_t> flag = CommFlag(machine);
  // If the flag cannot be read, the read is returned as built. A nonzero flag gives kDisabled, and
  // no block read is made.
  if (!flag) return read;
  if (*flag != 0) {
    read.outcome = Outcome::kDisabled;
    return read;
  }
  const ResultCode result =
      Transfer(kOpBlockRead, RegisterSpec(machine, firstRegister), kBlockRegisters, read.values.data());
  read.outcome = ReadOutcome(result);
  read.exchanged = true;
  read.replyTime = LastCallTime(kBlockReadExchanges);
  // readAt is taken again after the exchange, so it marks when the values arrived.
  read.readAt = std::chrono::system_clock::now();
  return read;
}

ReplyTime DriverSession::LastCallTime(int exchanges) const {
  return ReplyTime{lastCallMs_, exchanges, settings_.timeoutMs, settings_.line.baudRate};
}

WriteResult DriverSession::WriteRegisters(int machine, int firstRegister, std::span<const std::uint16_t> values) {
  const AddressSpec spec = RegisterSpec(machine, firstRegister);
  ResultCode result = kResultFailed;
  if (values.size() == 1) {
    // A single value travels in word 1 of a two-word buffer; word 0 is the host's.
    std::uint16_t words[2] = {0, values[0]};
    result = Transfer(kOpSingleWrite, spec, 1, words);
  } else {
    RegisterBlock words{};
    // Only one value or exactly a full block is accepted; any other count returns a default
    // WriteResult without calling the driver.
    if (values.size() != words.size()) return WriteResult{};
    std::copy(values.begin(), values.end(), words.begin());
    result = Transfer(kOpBlockWrite, spec, kBlockRegisters, words.data());
  }
  const Outcome outcome = WriteOutcome(result);
  // Not started or no machine: the driver refused it before the line.
  const bool exchanged = started_ && IsMachine(machine);
  return WriteResult{outcome, outcome != Outcome::kDone,
                     exchanged ? std::optional<ReplyTime>(LastCallTime(kRegisterWriteExchanges)) : std::nullopt};
}

std::optional<std::uint16_t> DriverSession::StatusWord(int machine) {
  std::uint16_t words[2] = {};
  if (!IsMachine(machine) || Transfer(kOpSingleRead, StatusSpec(machine), 1, words) != kResultDone) return std::nullopt;
  // As with single writes, the driver puts the value in word 1.
  return words[1];
}

std::optional<std::uint16_t> DriverSession::CommFlag(int machine) {
  std::uint16_t words[2] = {};
  if (!IsMachine(machine) || Transfer(kOpSingleRead, CommFlagSpec(machine), 1, words) != kResultDone) {
    return std::nullopt;
  }
  return words[1];
}

Outcome DriverSession::SetCommFlags(int firstMachine, std::span<const std::uint16_t> flags) {
  if (flags.empty()) return Outcome::kRefused;
  std::vector<std::uint16_t> words(flags.begin(), flags.end());
  ResultCode result = kResultFailed;
  if (words.size() == 1) {
    std::uint16_t single[2] = {0, words[0]};
    result = Transfer(kOpSingleWrite, CommFlagSpec(firstMachine), 1, single);
  } else {
    result = Transfer(kOpBlockWrite, CommFlagSpec(firstMachine), static_cast<std::int32_t>(words.size()), words.data());
  }
  return result == kResultDone ? Outcome::kDone : Outcome::kRefused;
}

bool DriverSession::Enable(int machine) {
  // A flag of 0 enables the machine, matching ReadBlock, which treats a nonzero flag as disabled.
  const std::uint16_t enabled = 0;
  return SetCommFlags(machine, std::span<const std::uint16_t>(&enabled, 1)) == Outcome::kDone;
}

}  // namespace hostside
