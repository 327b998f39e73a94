/*
 * Drives one driver context through KelMain and checks each request afterwards. Every public
 * method snapshots the context, passes a guarded record to KelMain through Call, then compares the
 * result with the snapshot and with the bytes the fake serial port took in and sent. Call checks
 * what holds for any operation: the result code, the untouched request, the guard bytes, the port
 * field and the frame format. Lifecycle adds the rules for starts and port operations, which send
 * nothing. Transfer records a TransferCall beforehand, and CheckTransfer judges the buffer, the
 * frames, the flags and the status table against it. ColdStart hands one status table from session
 * to session through sharedStatusTable.
 */
#include "host_session.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "address/address_parser.h"
#include "check.h"
#include "fake_log.h"
#include "fake_serial.h"
#include "sim/wire_frame.h"

namespace fuzz {
namespace {

// Size of the status table and of the commDisabled flags; machine numbers and table addresses
// index both, so InRange must hold before any index.
constexpr int kMachines = 100;
// Register addresses run 0 to 9999; NamesRealRegisters compares the end of a run against this.
constexpr std::int64_t kRegisters = 10000;
// Values of AddressSpec.kind: 'C' names the driver's disable flags, 'S' the status words and 0 the
// machine registers; TakesMachinePath decides from these whether frames go out.
constexpr std::int32_t kCommFlag = 'C';
constexpr std::int32_t kStatusWord = 'S';
constexpr std::int32_t kRegister = 0;

// The driver keeps every status table it hands out. Runs share one, given
// back to each new start, so that millions of runs keep memory bounded.
std::int16_t* sharedStatusTable = nullptr;

// The record of a request that reads none.
struct NoRecord {};

bool InRange(std::int32_t machine) { return machine >= 0 && machine < kMachines; }

template <class T>
bool SameBytes(const T& a, const T& b) {
  // Compares object bytes, padding included, so any byte the driver writes into a record shows up,
  // even one outside a named field.
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// What a request may change, as it was before the request.
struct Before {
  DriverContext context;
  std::vector<std::int16_t> status;  // the table's words, when there is one
};

Before Snapshot(const DriverContext& context) {
  // The context is copied by value, but it holds only a pointer to the table, so the table's words
  // are copied separately; otherwise a write through the pointer would go unseen.
  Before before{context, {}};
  if (context.machineStatus != nullptr) {
    before.status.assign(context.machineStatus, context.machineStatus + kMachines);
  }
  return before;
}

std::vector<std::int16_t> StatusWords(const DriverContext& context) {
  // Empty when there is no table, matching the empty Before.status, so TablesUnchanged also holds
  // for a context that was never started.
  if (context.machineStatus == nullptr) return {};
  return {context.machineStatus, context.machineStatus + kMachines};
}

bool SameFlags(const DriverContext& a, const DriverContext& b) {
  // Compares the whole flag array by its size, all kMachines entries.
  return std::memcmp(a.commDisabled, b.commDisabled, sizeof a.commDisabled) == 0;
}

// Everything but the flags and the table's words.
bool SameSettings(const DriverContext& a, const DriverContext& b) {
  return a.timeout == b.timeout && a.port == b.port && a.machineStatus == b.machineStatus &&
         SameBytes(a.portSettings, b.portSettings);
}

bool TablesUnchanged(const Before& before, const DriverContext& after) {
  // The pointer, the flags and the table's words must all be as they were.
  return after.machineStatus == before.context.machineStatus && SameFlags(before.context, after) &&
         StatusWords(after) == before.status;
}

// Indexes where two tables differ.
template <class Word>
std::vector<int> Changed(const Word* a, const Word* b, int count) {
  // CheckFlags and CheckStatusTable read the result, for example a single index whose flag went
  // from 0 to 1.
  std::vector<int> changed;
  for (int i = 0; i < count; ++i) {
    if (a[i] != b[i]) changed.push_back(i);
  }
  return changed;
}

// A request as the driver may send one: a known pair of codes to a machine
// that exists, with its checksum.
bool IsWellFormedRequest(const Bytes& frame) {
  // A request frame is exactly one frame long and starts with the start byte, the request mark and
  // a zero byte.
  if (frame.size() != sim::kFrameSize || frame[0] != sim::kStartByte || frame[1] != sim::kRequestMark ||
      frame[2] != 0) {
    return false;
  }
  // The machine word must name an existing machine, below 100.
  if (sim::GetWord(frame, sim::kMachineAt) >= kMachines) return false;
  const auto codes = [&frame](const char* command, const char* second) {
    return sim::HasCode(frame, sim::kCommandAt, command) && sim::HasCode(frame, sim::kSecondCodeAt, second);
  };
  // Only three code pairs are accepted, and the checksum is checked last.
  return (codes("PD", "DR") || codes("LS", "RW") || codes("PS", "RW")) && sim::HasValidChecksum(frame);
}

// The reply that ends `consumed`, when its last 36 bytes are one.
std::optional<sim::ParsedReply> ClosingReply(const Bytes& consumed) {
  if (consumed.size() < sim::kFrameSize) return std::nullopt;
  // Only the final frame counts: a valid reply followed by stray bytes yields whatever ParseReply
  // makes of those last bytes.
  return sim::ParseReply(sim::FrameView(consumed).last(sim::kFrameSize));
}

// Whether some reply in `consumed` carries `status`.
bool SomeReplyCarriesStatus(const Bytes& consumed, std::uint16_t status) {
  // Tries every offset, so a reply counts even when it is not aligned with earlier frames.
  for (std::size_t at = 0; at + sim::kFrameSize <= consumed.size(); ++at) {
    const auto reply = sim::ParseReply(sim::FrameView(consumed).subspan(at));
    if (reply && reply->status == status) return true;
  }
  return false;
}

// Call clears the log before each request, so this compares every line logged during the request,
// and any extra line fails.
bool LoggedOnly(const std::vector<std::string>& expected) { return fake_log::Lines() == expected; }

std::string DisabledLine(std::int32_t machine) {
  // CheckFlags expects exactly this line, and only when a block read disables its machine.
  return "TORVA> Machine " + std::to_string(machine) +
         " not responding, disabling communication to it!";
}

// One read or write as the host asked for it, with what it held before.
struct TransferCall {
  std::uint32_t operation;
  TransferParams params;
  // A copy, because the driver writes through params.data during the request.
  std::vector<std::uint16_t> data;  // the buffer's words before
  Before before;
};

bool IsRead(std::uint32_t operation) { return operation == kOpSingleRead || operation == kOpBlockRead; }

// Registers a machine has: the run of a transfer must lie in 0 .. 9999, or
// nothing may go out (16 bits on the wire would name other registers).
bool NamesRealRegisters(const TransferCall& call) {
  const std::int64_t first = call.params.spec.address;
  // A single write covers one register, a block read asks for one address, and every other
  // operation covers count registers. For example, address 9999 with count 2 ends at 10001, which
  // is past 10000, so nothing may go out.
  std::int64_t count = call.operation == kOpSingleWrite ? 1 : call.params.count;
  if (call.operation == kOpBlockRead) count = 1;
  return first >= 0 && first + count <= kRegisters;
}

bool TakesMachinePath(const TransferCall& call) {
  const std::int32_t kind = call.params.spec.kind;
  // A block read of any kind but 'C' goes to the machine; a write goes there only for kind 0, and
  // a single read never does.
  if (call.operation == kOpBlockRead) return kind != kCommFlag;
  return !IsRead(call.operation) && kind == kRegister;
}

// Three attempts, and one more after waiting out replies to earlier requests.
constexpr std::ptrdiff_t kMostSendsAPhase = 4;

// The register list and values requests of a write, in that order.
void CheckWriteFrames(const TransferCall& call) {
  const bool single = call.operation == kOpSingleWrite;
  // Counts outside 1 .. kDataWords are left to the other checks; no write frames are expected for
  // them.
  const int count = single ? 1 : call.params.count;
  if (count < 1 || count > sim::kDataWords) return;
  const AddressSpec& spec = call.params.spec;
  // A single write takes its value from the second buffer word, a block write from the first.
  const auto values = call.data.begin() + (single ? 1 : 0);
  const Bytes list = sim::RegisterListRequest(spec.machine, spec.address, count);
  const Bytes carry = sim::ValuesRequest(spec.machine, {values, values + count});
  const auto& written = fake_serial::Written();
  const auto lists = std::count(written.begin(), written.end(), list);
  FUZZ_CHECK(lists <= kMostSendsAPhase);
  FUZZ_CHECK(std::count(written.begin(), written.end(), carry) <= kMostSendsAPhase);
  // All register list requests come first, then only values requests. For example, written =
  // [list, list, values] gives lists = 2, so indexes 0 and 1 must be the list and index 2 the
  // values.
  for (std::size_t i = 0; i < written.size(); ++i) {
    FUZZ_CHECK(written[i] == (static_cast<std::ptrdiff_t>(i) < lists ? list : carry));
  }
}

void CheckFramesSent(const TransferCall& call) {
  const auto& written = fake_serial::Written();
  // Without a buffer there is nothing to send or to deliver into.
  if (!TakesMachinePath(call) || call.params.data == nullptr || !NamesRealRegisters(call)) {
    FUZZ_CHECK(written.empty());
    return;
  }
  if (call.operation != kOpBlockRead) {
    CheckWriteFrames(call);
    return;
  }
  const AddressSpec& spec = call.params.spec;
  // A block read sends at most four identical requests, and none at all to a machine whose flag
  // was already set.
  FUZZ_CHECK(written.size() <= kMostSendsAPhase);
  const Bytes request = sim::BlockReadRequest(spec.machine, spec.address);
  for (const Bytes& frame : written) FUZZ_CHECK(frame == request);
  if (InRange(spec.machine) && call.before.context.commDisabled[spec.machine] != 0) {
    FUZZ_CHECK(written.empty());
  }
}

void CheckAcceptedRegisterRead(const TransferCall& call, const DriverContext& after,
                               const std::uint16_t* data) {
  const std::int32_t machine = call.params.spec.machine;
  const std::int32_t count = call.params.count;
  // An accepted register read implies a real machine and a count the reply can carry.
  FUZZ_CHECK(InRange(machine) && count >= 0 && count <= sim::kDataWords);
  const auto reply = ClosingReply(fake_serial::Consumed());
  FUZZ_CHECK(reply.has_value());
  // The accepted reply is the last frame consumed; its status is stored and its first count words
  // are delivered.
  FUZZ_CHECK(after.machineStatus[machine] == static_cast<std::int16_t>(reply->status));
  for (int i = 0; i < count; ++i) FUZZ_CHECK(data[i] == reply->words[i]);
}

void CheckAcceptedRegisterWrite(const TransferCall& call, const DriverContext& after) {
  const std::int32_t machine = call.params.spec.machine;
  const int count = call.operation == kOpSingleWrite ? 1 : call.params.count;
  FUZZ_CHECK(InRange(machine) && count >= 1 && count <= sim::kDataWords);
  const auto reply = ClosingReply(fake_serial::Consumed());
  FUZZ_CHECK(reply.has_value());
  // An accepted write ends with a PS/DR reply whose words are each 1, and the last frame sent has
  // 'P' at byte 5.
  FUZZ_CHECK(std::memcmp(reply->command, "PS", 2) == 0 && std::memcmp(reply->second, "DR", 2) == 0);
  for (int j = 0; j < count; ++j) FUZZ_CHECK(reply->words[j] == 1);
  FUZZ_CHECK(after.machineStatus[machine] == static_cast<std::int16_t>(reply->status));
  const auto& written = fake_serial::Written();
  FUZZ_CHECK(!written.empty() && written.back()[5] == 'P');
}

// The words a successful read of the driver's own tables delivers.
void CheckTableRead(const TransferCall& call, const DriverContext& after, const std::uint16_t* data) {
  const AddressSpec& spec = call.params.spec;
  if (call.operation == kOpSingleRead) {
    // A single read of a table delivers 0 in word 0 and the value in word 1; a status word is read
    // only while the machine is enabled.
    FUZZ_CHECK(data[0] == 0);
    if (spec.kind == kCommFlag) {
      FUZZ_CHECK(InRange(spec.address));
      FUZZ_CHECK(data[1] == static_cast<std::uint16_t>(after.commDisabled[spec.address]));
    } else {
      FUZZ_CHECK(spec.kind == kStatusWord && InRange(spec.machine));
      FUZZ_CHECK(after.commDisabled[spec.machine] == 0);
      FUZZ_CHECK(data[1] == static_cast<std::uint16_t>(after.machineStatus[spec.machine]));
    }
    return;
  }
  // Otherwise this is a block read of the flags, since a block read of any other kind takes the
  // machine path; the run must fit in the 100 flags, with a negative count taken as 0.
  FUZZ_CHECK(InRange(spec.address) &&
             static_cast<std::int64_t>(spec.address) + std::max(call.params.count, 0) <= kMachines);
  for (int i = 0; i < call.params.count; ++i) {
    FUZZ_CHECK(data[i] == static_cast<std::uint16_t>(after.commDisabled[spec.address + i]));
  }
}

// Reads write only the words they deliver, and only when they answer 0.
void CheckBuffer(const TransferCall& call, ResultCode result, const std::uint16_t* data) {
  std::size_t firstUntouched = 0;
  // Only success permits writes into the buffer. A finished single read may change words 0 and 1,
  // a block read with count 5 words 0 to 4; after a failure no word may change.
  if (result == kResultDone && call.operation == kOpSingleRead) firstUntouched = 2;
  if (result == kResultDone && call.operation == kOpBlockRead) {
    firstUntouched = static_cast<std::size_t>(std::max(call.params.count, 0));
  }
  for (std::size_t i = firstUntouched; i < call.data.size(); ++i) FUZZ_CHECK(data[i] == call.data[i]);
}

// The flags change only by a write of them, or when a block read finds its
// machine silent; anything else leaves them as they were.
void CheckFlags(const TransferCall& call, ResultCode result, const DriverContext& after) {
  const DriverContext& before = call.before.context;
  const AddressSpec& spec = call.params.spec;
  const std::vector<int> changed = Changed(before.commDisabled, after.commDisabled, kMachines);
  const bool flagWrite = !IsRead(call.operation) && spec.kind == kCommFlag;
  // A finished flag write sets each flag in its run, a single write to the low byte of the second
  // buffer word, changes nothing outside the run and logs nothing.
  if (flagWrite && result == kResultDone) {
    const bool single = call.operation == kOpSingleWrite;
    const int count = single ? 1 : call.params.count;
    FUZZ_CHECK(InRange(spec.address) && count <= kMachines - spec.address);
    for (int i = 0; i < std::max(count, 0); ++i) {
      const std::uint16_t wanted = single ? call.data[1] & 0xFF : call.data[i];
      FUZZ_CHECK(after.commDisabled[spec.address + i] == static_cast<std::int16_t>(wanted));
    }
    for (int machine : changed) FUZZ_CHECK(machine >= spec.address && machine < spec.address + count);
    FUZZ_CHECK(LoggedOnly({}));
    return;
  }
  // Otherwise the only change allowed is a block read turning its own machine's flag from 0 to 1,
  // which must fail and log DisabledLine.
  const bool disabledNow = call.operation == kOpBlockRead && changed.size() == 1 &&
                           changed[0] == spec.machine && before.commDisabled[spec.machine] == 0 &&
                           after.commDisabled[spec.machine] == 1;
  FUZZ_CHECK(changed.empty() || disabledNow);
  if (disabledNow) FUZZ_CHECK(result == kResultFailed);
  FUZZ_CHECK(LoggedOnly(disabledNow ? std::vector<std::string>{DisabledLine(spec.machine)}
                                    : std::vector<std::string>{}));
}

// A status word changes only to one that an accepted reply carried.
void CheckStatusTable(const TransferCall& call, const DriverContext& after) {
  if (after.machineStatus == nullptr) return;
  const std::vector<int> changed =
      Changed(call.before.status.data(), after.machineStatus, kMachines);
  // At most one status word changes, that of the transfer's machine, and only to a status seen in
  // some reply the line brought.
  FUZZ_CHECK(changed.size() <= 1);
  if (changed.empty()) return;
  FUZZ_CHECK(TakesMachinePath(call) && changed[0] == call.params.spec.machine);
  const auto status = static_cast<std::uint16_t>(after.machineStatus[changed[0]]);
  FUZZ_CHECK(SomeReplyCarriesStatus(fake_serial::Consumed(), status));
}

void CheckTransfer(const TransferCall& call, ResultCode result, const TransferParams& paramsAfter,
                   const DriverContext& after) {
  // A transfer never changes the time-out, the port, the table pointer or the port settings.
  FUZZ_CHECK(SameSettings(call.before.context, after));
  TransferParams expected = call.params;
  // The record must come back byte for byte, except that a single register write may set count to
  // 1.
  const bool countSetToOne = call.operation == kOpSingleWrite &&
                             call.params.spec.kind == kRegister && paramsAfter.count == 1;
  if (countSetToOne) expected.count = 1;
  FUZZ_CHECK(SameBytes(expected, paramsAfter));
  const std::uint16_t* data = call.params.data;
  if (data != nullptr) CheckBuffer(call, result, data);
  CheckFramesSent(call);
  CheckFlags(call, result, after);
  CheckStatusTable(call, after);
  // The remaining checks apply only to success, which requires a buffer and a started table.
  if (result != kResultDone) return;
  FUZZ_CHECK(data != nullptr && call.before.context.machineStatus != nullptr);
  if (!TakesMachinePath(call)) {
    if (IsRead(call.operation)) CheckTableRead(call, after, data);
  } else if (call.operation == kOpBlockRead) {
    CheckAcceptedRegisterRead(call, after, data);
  } else {
    CheckAcceptedRegisterWrite(call, after);
  }
}

bool PortIsOpen(const DriverContext& context) { return fake_serial::IsOpen(context.port); }

}  // namespace

HostSession::HostSession(std::uint8_t fill, const PortSettings* settings) {
  // Like a host's uninitialised block, except that the table pointer is null; hostPort_ keeps the
  // port value the fill left, so Call can accept that value unchanged.
  std::memset(&context_.value, fill, sizeof context_.value);
  context_.value.machineStatus = nullptr;
  if (settings != nullptr) context_.value.portSettings = *settings;
  hostPort_ = context_.value.port;
  // Resets the fake serial state so frames and open ports from an earlier session do not carry
  // over.
  fake_serial::Reset();
}

template <class Params>
ResultCode HostSession::Call(std::uint32_t operation, Guarded<Params>* params) {
  HostRequest request{};
  request.context = &context_.value;
  request.operation = operation;
  // The host-owned bytes get a known pattern, and the copy in `sent` detects any write by the
  // driver into the request.
  std::memset(request.hostOwned, 0x3C, sizeof request.hostOwned);
  request.params = params != nullptr ? &params->value : nullptr;
  const HostRequest sent = request;
  fake_log::Clear();
  const ResultCode result = KelMain(&request);
  FUZZ_CHECK(result == kResultDone || result == kResultRejected || result == kResultFailed);
  FUZZ_CHECK(SameBytes(sent, request));
  FUZZ_CHECK(context_.Intact());
  FUZZ_CHECK(params == nullptr || params->Intact());
  const std::uint32_t port = context_.value.port;
  // The port field may hold 0, the host's own value, or a port the fake library has open.
  FUZZ_CHECK(port == 0 || port == hostPort_ || fake_serial::IsOpen(port));
  // Every frame written during the request must be one the driver may legitimately send.
  for (const Bytes& frame : fake_serial::Written()) FUZZ_CHECK(IsWellFormedRequest(frame));
  return result;
}

template <class Params>
ResultCode HostSession::Lifecycle(std::uint32_t operation, const Params* params) {
  // A null record is passed as null; otherwise a guarded copy is passed and compared afterwards
  // with the caller's record.
  Guarded<Params> guarded(params != nullptr ? *params : Params{});
  // Starts and port operations get no incoming bytes and must write nothing.
  fake_serial::StartOperation({});
  const ResultCode result = Call(operation, params != nullptr ? &guarded : nullptr);
  FUZZ_CHECK(result == kResultDone || result == kResultFailed);
  FUZZ_CHECK(params == nullptr || SameBytes(guarded.value, *params));
  FUZZ_CHECK(fake_serial::Written().empty());
  return result;
}

ResultCode HostSession::ColdStart(const ColdStartParams& params) {
  DriverContext& context = context_.value;
  // A context without a table gets the one kept from earlier runs, so the driver reuses it.
  if (context.machineStatus == nullptr) context.machineStatus = sharedStatusTable;
  const Before before = Snapshot(context);
  const ResultCode result = Lifecycle(kOpColdStart, &params);
  // The time-out is taken even when the start fails, and when the port is not opened the port
  // field stays 0 and the settings are unchanged.
  FUZZ_CHECK(context.timeout == params.timeout);
  if (params.openPort == 0) {
    FUZZ_CHECK(context.port == 0 && SameBytes(context.portSettings, before.context.portSettings));
  }
  if (result != kResultDone) {
    FUZZ_CHECK(context.port == 0);
    return result;
  }
  FUZZ_CHECK(params.openPort == 0 || PortIsOpen(context));
  FUZZ_CHECK(context.machineStatus != nullptr);
  // Keeps the table for the next session's start.
  sharedStatusTable = context.machineStatus;
  // A successful start sets every status word to -1 and clears every flag.
  for (int m = 0; m < kMachines; ++m) {
    FUZZ_CHECK(context.machineStatus[m] == -1 && context.commDisabled[m] == 0);
  }
  return result;
}

ResultCode HostSession::WarmStart(const WarmStartParams& params) {
  const Before before = Snapshot(context_.value);
  const ResultCode result = Lifecycle(kOpWarmStart, &params);
  // A warm start changes nothing; for a real machine it fails exactly when the machine is
  // disabled.
  FUZZ_CHECK(SameBytes(before.context, context_.value) && TablesUnchanged(before, context_.value));
  if (InRange(params.machine)) {
    FUZZ_CHECK(result == (before.context.commDisabled[params.machine] != 0 ? kResultFailed : kResultDone));
  }
  FUZZ_CHECK(LoggedOnly({}));
  return result;
}

ResultCode HostSession::ChangeKelParams(const ChangeParams& params) {
  const Before before = Snapshot(context_.value);
  const ResultCode result = Lifecycle(kOpChangeKelParams, &params);
  const DriverContext& context = context_.value;
  // A change of parameters keeps the tables and the options; on success the port is open under the
  // requested name.
  FUZZ_CHECK(TablesUnchanged(before, context));
  FUZZ_CHECK(context.portSettings.options == before.context.portSettings.options);
  if (result == kResultDone) {
    FUZZ_CHECK(PortIsOpen(context));
    FUZZ_CHECK(std::strncmp(context.portSettings.portName, params.portName, kPortNameSize) == 0);
  }
  return result;
}

ResultCode HostSession::PortOperation(std::uint32_t operation) {
  const Before before = Snapshot(context_.value);
  const ResultCode result = Lifecycle<NoRecord>(operation, nullptr);
  const DriverContext& context = context_.value;
  FUZZ_CHECK(TablesUnchanged(before, context));
  FUZZ_CHECK(SameBytes(context.portSettings, before.context.portSettings));
  const bool reopen = operation == kOpReOpenCom;
  // Success means the port is open after ReOpenCom and 0 after any other operation; on failure the
  // port field is unchanged.
  if (result == kResultDone) FUZZ_CHECK(reopen ? PortIsOpen(context) : context.port == 0);
  if (result != kResultDone) FUZZ_CHECK(context.port == before.context.port);
  return result;
}

ResultCode HostSession::Transfer(std::uint32_t operation, const AddressSpec& spec,
                                 std::int32_t count, GuardedWords* data, Bytes incoming) {
  Guarded<TransferParams> guarded;
  // The host-owned fields get distinct patterns, so the byte comparison in CheckTransfer catches a
  // driver write into any of them.
  std::memset(guarded.value.hostOwned, 0x11, sizeof guarded.value.hostOwned);
  guarded.value.hostOwned2 = 0x22222222u;
  guarded.value.hostOwned3 = 0x33333333u;
  guarded.value.spec = spec;
  guarded.value.count = count;
  guarded.value.data = data != nullptr ? data->data() : nullptr;
  // The call is recorded before KelMain runs, because the driver may change both the buffer and
  // the context.
  const TransferCall call{operation, guarded.value,
                          data != nullptr ? data->Words() : std::vector<std::uint16_t>{},
                          Snapshot(context_.value)};
  fake_serial::StartOperation(std::move(incoming));
  const ResultCode result = Call(operation, &guarded);
  // Guard bytes around the buffer catch writes past its 100 words.
  FUZZ_CHECK(data == nullptr || data->Intact());
  CheckTransfer(call, result, guarded.value, context_.value);
  return result;
}

}  // namespace fuzz
