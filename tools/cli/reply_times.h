// Replies that come near the time-out, as the tool tells them: one line per
// machine on stderr with the figure and a time-out that would serve, and the
// figure in the records for scripts. The rule itself is the session
// library's (hostlib/reply_time.h).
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

// "answered in 172 ms, close to the time-out of 200 ms: use --timeout 250";
// inside a shell, whose line options are fixed, the shell is to be started so.
std::string ReplyTimeNote(const hostside::TimeoutAdvice& advice, bool inShell);

// For scripts: `reply_ms` (none without an answered exchange) and
// `suggested_timeout_ms` (none unless the reply came near the time-out).
std::vector<Field> ReplyFields(const std::optional<hostside::ReplyTime>& time);

// The slowest answered reply of each machine among the outcomes of `targets`.
std::map<int, hostside::ReplyTime> SlowestReplies(const std::vector<Target>& targets,
                                                  const std::vector<TransferOutcome>& outcomes);

// Tells each machine once: a poll of many rounds warns at its first reply
// near the time-out, and stays quiet after.
class ReplyTimeWarnings {
 public:
  // "machine 07 answered in ..." for each machine of `slowest` near the
  // time-out that was not told yet.
  std::vector<std::string> New(const std::map<int, hostside::ReplyTime>& slowest, bool inShell);

 private:
  std::set<int> told_;
};

}  // namespace tool
