// Reopening and reconfiguring the port while the driver runs.
#include <cstring>

#include "host/host_log.h"
#include "host/messages.h"
#include "lifecycle/lifecycle.h"
#include "lifecycle/machine_status_blocks.h"
#include "lifecycle/port_name.h"
#include "serial/serial_port.h"

using namespace torva;

namespace {

// A timeout of 0 or -1 keeps the current timeout.
constexpr std::int32_t kKeepTimeout = 0;
constexpr std::int32_t kKeepTimeoutToo = -1;

// Compares at most the field's length, so a name that fills the whole field is still read within
// bounds.
bool SameName(const char (&a)[kPortNameSize], const char (&b)[kPortNameSize]) {
  return std::strncmp(a, b, kPortNameSize) == 0;
}

}  // namespace

ResultCode ReOpenCom(HostRequest* request) {
  DriverContext& context = *request->context;
  // Opens with the settings kept from the last start or change. On failure, context.port keeps its
  // previous value.
  const std::uint32_t handle = OpenCom(&context.portSettings);
  if (handle == 0) {
    err(kLevelDetail, kMsgReOpenComFailed);
    return kResultFailed;
  }
  context.port = handle;
  // The same line opened again: only the open time restarts, and the machines' marks are kept.
  if (ReplyLedger* ledger = ReplyLedgerOf(context.machineStatus)) ReopenLedger(*ledger);
  err(kLevelDetail, kMsgReOpenComOk);
  return kResultDone;
}

ResultCode ChangeKelParams(HostRequest* request) {
  DriverContext& context = *request->context;
  const auto& params = *static_cast<const ChangeParams*>(request->params);
  // A name that overruns its field names no port: refused before anything changes.
  if (!IsTerminatedPortName(params.portName)) {
    err(kLevelDetail, kMsgChangeFailed);
    return kResultFailed;
  }
  if (params.timeout != kKeepTimeout && params.timeout != kKeepTimeoutToo) {
    context.timeout = params.timeout;
  }
  PortSettings& settings = context.portSettings;
  // The current port is closed only when the name differs.
  if (!SameName(params.portName, settings.portName) && context.port != 0) CloseCom(request);
  CopyPortName(settings.portName, params.portName);
  // A baud rate of 0 keeps the current line settings.
  if (params.line.baudRate != 0) std::memcpy(&settings.line, &params.line, sizeof settings.line);
  const std::uint32_t handle = OpenCom(&settings);
  if (handle == 0) {
    err(kLevelDetail, kMsgChangeFailed);
    return kResultFailed;
  }
  context.port = handle;
  // The kept or new timeout is applied to the newly opened handle.
  SerialSetReadTimeout(context.port, context.timeout);
  // Other settings or another port may be another line of other machines.
  if (ReplyLedger* ledger = ReplyLedgerOf(context.machineStatus)) OpenLedger(*ledger);
  err(kLevelDetail, kMsgChangeOk);
  return kResultDone;
}
