// Replies that come near the time-out, as the tool tells them: one line per
// machine on stderr with the figure and a time-out that would serve, and the
// figure in the records for scripts. The rule itself, a machine's usual
// reply time and when it calls for advice, is the host library's
// (hostlib/reply_time.h).
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "driver/transfers.h"
#include "output/records.h"
#include "hostlib/reply_time.h"

namespace tool {

// How a reply after the time-out came: taken by the driver on a retry, or
// heard on the line only after the driver had given the machine up.
enum class LateReply { kTakenOnRetry, kAfterAllAttempts };

// "answered in 172 ms, close to the time-out of 200 ms: use --timeout 250";
// inside a shell, whose line options are fixed, the shell is to be started so.
std::string ReplyTimeNote(const hostside::TimeoutAdvice& advice, bool inShell,
                          LateReply how = LateReply::kTakenOnRetry);

// For scripts: `reply_ms` (none without an answered exchange) and
// `suggested_timeout_ms` (none without it, or without advice for its machine).
std::vector<Field> ReplyFields(const std::optional<hostside::ReplyTime>& time,
                               const std::optional<hostside::TimeoutAdvice>& advice);

// Each machine's usual reply time over a command's calls (a poll's whole
// run), and its advice told once: a poll of many rounds warns when the
// machine's usual figure first calls for it, and stays quiet after.
class MachineReplyTimes {
 public:
  // Every answered exchange among `outcomes` once (targets of one block share one).
  void Add(const std::vector<Target>& targets, const std::vector<TransferOutcome>& outcomes);
  void Add(int machine, const hostside::ReplyTime& time);
  // A reply of `machine` measured on the line.
  void AddMeasured(int machine, double replyMs, int timeoutMs, std::uint32_t baudRate);

  std::optional<hostside::TimeoutAdvice> AdviceFor(int machine) const;
  // "machine 07 answered in ..." for each machine with advice not told yet.
  std::vector<std::string> NewWarnings(bool inShell);

 private:
  std::map<int, hostside::UsualReplyTime> machines_;
  std::set<int> told_;
};

}  // namespace tool
