// Writes: communication flags into the driver's table, and registers to the
// machines through the two-phase register list / values transaction.
#include "protocol/frame.h"
#include "protocol/machine_tables.h"

namespace {

// A single write carries one value, from word 1 of the host's buffer; a
// block write carries `count` values from word 0. Each call keeps its own
// mode, so that writes on two instances on two threads never mix.
enum class WriteMode { kSingle, kBlock };

ResultCode WriteFlags(DriverContext& context, const TransferParams& params) {
  const std::int32_t first = params.spec.address;
  if (!IsFlagRun(first, params.count)) return kResultFailed;
  for (std::int32_t i = 0; i < params.count; ++i) {
    context.commDisabled[first + i] = static_cast<std::int16_t>(params.data[i]);
  }
  return kResultDone;
}

bool AllAcknowledged(const Frame& reply, int count) {
  for (int i = 0; i < count; ++i) {
    if (FrameDataWord(reply, i) != 1) return false;
  }
  return true;
}

// One phase: the exchange, the status word of an accepted reply, then its
// codes (the register list's are already compared in every attempt) and the
// acknowledgements.
ResultCode RunWritePhase(DriverContext& context, std::int32_t machine, const Frame& request,
                         StrangeCodes strangeCodes, int count) {
  Frame reply;
  const ReplyMatch match = MatchFor(context, strangeCodes);
  const int exchanged = ExchangeFrame(request, reply, context.port, match);
  if (exchanged != kAttemptAccepted) return exchanged;
  StoreMachineStatus(context, machine, FrameWord(reply, kStatusOffset));
  if (FrameCodeAt(reply, kCommandOffset) != FrameCodeAt(request, kCommandOffset) ||
      FrameCodeAt(reply, kSecondCodeOffset) != kCodeReply) {
    return kResultRejected;
  }
  return AllAcknowledged(reply, count) ? kResultDone : kResultRejected;
}

ResultCode WriteRegisters(DriverContext& context, TransferParams& params, WriteMode mode) {
  const std::int32_t machine = params.spec.machine;
  if (!IsMachineNumber(machine)) return kResultRejected;
  if (mode == WriteMode::kSingle) params.count = 1;
  const int count = params.count;
  if (count < 1 || count > kFrameDataWords) return kResultRejected;
  if (!IsRegisterRun(params.spec.address, count)) return kResultRejected;

  std::uint16_t registers[kFrameDataWords];
  for (int j = 0; j < count; ++j) registers[j] = static_cast<std::uint16_t>(params.spec.address + j);
  const auto target = static_cast<std::uint16_t>(machine);
  Frame request;
  BuildRequest(request, target, kCodeRegisterList, kCodeReadWrite, 0, registers, count);
  const ResultCode listed = RunWritePhase(context, machine, request, StrangeCodes::kWrongReply, count);
  if (listed != kResultDone) return listed;

  const std::uint16_t* values = mode == WriteMode::kSingle ? params.data + 1 : params.data;
  BuildRequest(request, target, kCodeValues, kCodeReadWrite, 0, values, count);
  return RunWritePhase(context, machine, request, StrangeCodes::kToTheCaller, count);
}

}  // namespace

ResultCode SingleWrite(HostRequest* request) {
  DriverContext& context = *request->context;
  auto& params = *static_cast<TransferParams*>(request->params);
  if (!IsStarted(context) || params.data == nullptr) return kResultFailed;
  if (params.spec.kind == kKindComm) {
    if (!IsMachineNumber(params.spec.address)) return kResultRejected;
    context.commDisabled[params.spec.address] = static_cast<std::int16_t>(params.data[1] & 0xFF);
    return kResultDone;
  }
  // A status word is the driver's own and cannot be written to a machine.
  if (params.spec.kind != kKindRegister) return kResultRejected;
  return WriteRegisters(context, params, WriteMode::kSingle);
}

ResultCode BlockWrite(HostRequest* request) {
  DriverContext& context = *request->context;
  auto& params = *static_cast<TransferParams*>(request->params);
  if (!IsStarted(context) || params.data == nullptr) return kResultFailed;
  if (params.spec.kind == kKindComm) return WriteFlags(context, params);
  if (params.spec.kind != kKindRegister) return kResultRejected;
  return WriteRegisters(context, params, WriteMode::kBlock);
}
