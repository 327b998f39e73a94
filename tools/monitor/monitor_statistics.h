// What the monitor counts per machine from the exchanges it saw, and how
// they are shown: one record an exchange, one a machine, and the summary.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "monitor/line_monitor.h"
#include "output/records.h"

namespace tool {

// Reply times in milliseconds, and where they lie.
class ReplyTimeSpread {
 public:
  void Add(double milliseconds) { times_.push_back(milliseconds); }
  bool empty() const { return times_.empty(); }
  // The time that `share` (0 to 1) of the replies took at most (nearest rank);
  // none without a reply.
  std::optional<double> Percentile(double share) const;

 private:
  std::vector<double> times_;
};

struct MachineCounts {
  long long requests = 0;
  long long replies = 0;        // every reply paired with a request, bad ones too
  long long noAnswer = 0;
  long long badChecksums = 0;
  long long wrongCodes = 0;
  long long cutReplies = 0;
  long long withoutRequest = 0;  // replies naming this machine with no request waiting
  ReplyTimeSpread replyTimes;   // of every paired reply

  void Count(const Exchange& exchange);
};

class MonitorStatistics {
 public:
  void Count(const Exchange& exchange);
  long long exchanges() const { return exchanges_; }
  // One record a machine, by number.
  std::vector<Record> MachineRecords() const;
  // The line's totals; `noiseBytes` and `cutFrames` from the monitor.
  Record SummaryRecord(double seconds, long long noiseBytes, long long cutFrames) const;
  // "12 exchanges in 3.0 s: 10 answered, 1 no answer, ..."
  std::string SummaryLine(double seconds, long long noiseBytes, long long cutFrames) const;

 private:
  MachineCounts Total() const;

  std::map<int, MachineCounts> machines_;
  ReplyTimeSpread allReplyTimes_;
  long long exchanges_ = 0;
};

// One exchange as a record: time, machine, request, block, result, reply
// codes, status, reply_ms, note.
Record ExchangeRecord(const Exchange& exchange);

}  // namespace tool
