// Reads: the status word and communication flag of a machine from the
// driver's own tables, and blocks of ten registers from the machines.
#include "host/host_log.h"
#include "host/messages.h"
#include "protocol/frame.h"
#include "protocol/machine_tables.h"

namespace {

// Register 37 asks for block 4, and so does every register from 30 to 39 (integer division by
// this, plus one). The reply's words 0 to count - 1 are copied whatever the remainder of the
// address by 10 is.
constexpr std::int32_t kRegistersPerBlock = 10;

// Answers from the status table, which holds the status of the machine's last accepted reply, with
// no exchange. Word 0 is cleared and the status goes in word 1. A machine whose flag is set fails
// with data untouched.
ResultCode ReadStatus(const DriverContext& context, std::int32_t machine, std::uint16_t* data) {
  if (!IsMachineNumber(machine)) return kResultRejected;
  if (context.commDisabled[machine] != 0) return kResultFailed;
  data[0] = 0;
  data[1] = static_cast<std::uint16_t>(context.machineStatus[machine]);
  return kResultDone;
}

// A run outside the table fails rather than being rejected. A count of 0 or below passes IsFlagRun
// and copies nothing.
ResultCode ReadFlags(const DriverContext& context, const TransferParams& params) {
  const std::int32_t first = params.spec.address;
  if (!IsFlagRun(first, params.count)) return kResultFailed;
  for (std::int32_t i = 0; i < params.count; ++i) {
    params.data[i] = static_cast<std::uint16_t>(context.commDisabled[first + i]);
  }
  return kResultDone;
}

ResultCode ReadRegisterBlock(DriverContext& context, const TransferParams& params) {
  const std::int32_t machine = params.spec.machine;
  // Only the first register is checked, since the whole block comes back: 0 to 9999 gives blocks 1
  // to 1000. A count of 0 is allowed.
  if (!IsMachineNumber(machine) || params.count < 0 || params.count > kFrameDataWords ||
      !IsRegisterRun(params.spec.address, 1)) {
    return kResultRejected;
  }
  if (context.commDisabled[machine] != 0) return kResultFailed;
  Frame request;
  Frame reply;
  const auto block = static_cast<std::uint16_t>(params.spec.address / kRegistersPerBlock + 1);
  BuildRequest(request, static_cast<std::uint16_t>(machine), kCodeBlockRead, kCodeReply, block,
               nullptr, 0);
  const ReplyMatch match = MatchFor(context, StrangeCodes::kNotItsReply);
  const int exchanged = ExchangeFrame(request, reply, context.port, match);
  // Only a missing reply sets the machine's flag, so later reads and writes fail at once until a
  // flag write clears it. A wrong reply is rejected and leaves the flag as it was.
  if (exchanged == kAttemptNoReply) {
    context.commDisabled[machine] = 1;
    err(torva::kLevelDetail, torva::kMsgMachineDisabled, machine);
    return kResultFailed;
  }
  if (exchanged != kAttemptAccepted) return kResultRejected;
  // The status is kept even when count is 0, so a zero-word read still refreshes what ReadStatus
  // returns.
  StoreMachineStatus(context, machine, FrameWord(reply, kStatusOffset));
  for (std::int32_t i = 0; i < params.count; ++i) params.data[i] = FrameDataWord(reply, i);
  return kResultDone;
}

}  // namespace

ResultCode SingleRead(HostRequest* request) {
  const DriverContext& context = *request->context;
  const auto& params = *static_cast<const TransferParams*>(request->params);
  if (!IsStarted(context) || params.data == nullptr) return kResultFailed;
  // A flag is named by the address, not the machine field, and sits in word 1 like a status word.
  if (params.spec.kind == kKindComm) {
    if (!IsMachineNumber(params.spec.address)) return kResultRejected;
    params.data[0] = 0;
    params.data[1] = static_cast<std::uint16_t>(context.commDisabled[params.spec.address]);
    return kResultDone;
  }
  if (params.spec.kind != kKindStatus) return kResultRejected;
  return ReadStatus(context, params.spec.machine, params.data);
}

ResultCode BlockRead(HostRequest* request) {
  DriverContext& context = *request->context;
  const auto& params = *static_cast<const TransferParams*>(request->params);
  if (!IsStarted(context) || params.data == nullptr) return kResultFailed;
  if (params.spec.kind == kKindComm) return ReadFlags(context, params);
  return ReadRegisterBlock(context, params);
}
