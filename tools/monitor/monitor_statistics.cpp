/*
 * Tallies the monitor's exchanges per machine and shows them as records and a summary line.
 * MonitorStatistics::Count hands each exchange to its machine's MachineCounts and also keeps one
 * spread of every reply time on the line. Total adds the machines up and takes that spread. Shared
 * field lists give machine and summary records their counts in one order.
 */
#include "monitor/monitor_statistics.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "helpers/line_text.h"

namespace tool {
namespace {

constexpr double kMedian = 0.5;
constexpr double kP95 = 0.95;

// The frame's machine, widened for NumberField; none without a frame, as for a cut reply, which
// the record then shows as empty.
std::optional<long long> MachineOf(const std::optional<FrameFacts>& frame) {
  return frame ? std::optional<long long>(frame->machine) : std::nullopt;
}

// min/median/p95/max of `times`, null without a reply.
std::vector<Field> SpreadFields(const ReplyTimeSpread& times) {
  // Share 0 picks the smallest time and 1 the largest; with no times every one of these fields is
  // null rather than 0.
  return {DecimalField("min_ms", times.Percentile(0), 1), DecimalField("median_ms", times.Percentile(kMedian), 1),
          DecimalField("p95_ms", times.Percentile(kP95), 1), DecimalField("max_ms", times.Percentile(1), 1)};
}

// The counts, in the order every record carries them.
std::vector<Field> CountFields(const MachineCounts& counts) {
  return {NumberField("requests", counts.requests),         NumberField("replies", counts.replies),
          NumberField("no_answer", counts.noAnswer),        NumberField("bad_checksum", counts.badChecksums),
          NumberField("wrong_codes", counts.wrongCodes),    NumberField("cut_replies", counts.cutReplies),
          NumberField("without_request", counts.withoutRequest)};
}

void Append(Record& record, std::vector<Field> fields) {
  for (Field& field : fields) record.push_back(std::move(field));
}

// Empty without reply times, so the summary line ends at the counts; otherwise each Percentile has
// a value and can be dereferenced.
std::string SpreadText(const ReplyTimeSpread& times) {
  if (times.empty()) return "";
  return fmt::format(", reply time min/median/p95/max {:.1f}/{:.1f}/{:.1f}/{:.1f} ms", *times.Percentile(0),
                     *times.Percentile(kMedian), *times.Percentile(kP95), *times.Percentile(1));
}

}  // namespace

std::optional<double> ReplyTimeSpread::Percentile(double share) const {
  if (times_.empty()) return std::nullopt;
  // Sorts a copy on each call, leaving times_ in the order they were added.
  std::vector<double> sorted = times_;
  std::sort(sorted.begin(), sorted.end());
  // Nearest rank: with 10 times, 0.95 gives rank ceil(9.5)=10, index 9, the largest; 0.5 gives
  // rank 5, index 4; share 0 gives rank 0, taken as index 0.
  const double rank = std::ceil(share * static_cast<double>(sorted.size()));
  const std::size_t index = rank < 1 ? 0 : static_cast<std::size_t>(rank) - 1;
  return sorted[std::min(index, sorted.size() - 1)];
}

void MachineCounts::Count(const Exchange& exchange) {
  if (exchange.result == ExchangeResult::kNoRequest) {
    ++withoutRequest;
    return;
  }
  // Every exchange but a reply without a request is a request; kNoAnswer returns before replies
  // are counted, and every other result, bad checksum, wrong codes and cut included, falls through
  // to count a reply.
  ++requests;
  switch (exchange.result) {
    case ExchangeResult::kNoAnswer: ++noAnswer; return;
    case ExchangeResult::kBadChecksum: ++badChecksums; break;
    case ExchangeResult::kWrongCodes: ++wrongCodes; break;
    case ExchangeResult::kCutReply: ++cutReplies; break;
    case ExchangeResult::kAnswered:
    case ExchangeResult::kNoRequest: break;
  }
  ++replies;
  // Only replies that carry a time add to the spread.
  if (exchange.replyMs) replyTimes.Add(*exchange.replyMs);
}

// exchanges_ also counts replies without a request; the line-wide spread is kept here because a
// ReplyTimeSpread offers no way to read its times for Total to merge.
void MonitorStatistics::Count(const Exchange& exchange) {
  ++exchanges_;
  machines_[exchange.machine].Count(exchange);
  if (exchange.replyMs) allReplyTimes_.Add(*exchange.replyMs);
}

std::vector<Record> MonitorStatistics::MachineRecords() const {
  std::vector<Record> records;
  // machines_ is an ordered map, so records come out by ascending machine number.
  for (const auto& [number, machine] : machines_) {
    Record record{ForScriptsOnly(TextField("record", "machine")), NumberField("machine", number)};
    Append(record, CountFields(machine));
    Append(record, SpreadFields(machine.replyTimes));
    records.push_back(std::move(record));
  }
  return records;
}

MachineCounts MonitorStatistics::Total() const {
  MachineCounts total;
  for (const auto& [number, machine] : machines_) {
    total.requests += machine.requests;
    total.replies += machine.replies;
    total.noAnswer += machine.noAnswer;
    total.badChecksums += machine.badChecksums;
    total.wrongCodes += machine.wrongCodes;
    total.cutReplies += machine.cutReplies;
    total.withoutRequest += machine.withoutRequest;
  }
  total.replyTimes = allReplyTimes_;
  return total;
}

Record MonitorStatistics::SummaryRecord(double seconds, long long noiseBytes, long long cutFrames) const {
  const MachineCounts total = Total();
  Record record{TextField("record", "summary"), DecimalField("seconds", seconds, 3), NumberField("exchanges", exchanges_)};
  Append(record, CountFields(total));
  Append(record, {NumberField("noise_bytes", noiseBytes), NumberField("cut_frames", cutFrames)});
  Append(record, SpreadFields(total.replyTimes));
  return record;
}

std::string MonitorStatistics::SummaryLine(double seconds, long long noiseBytes, long long cutFrames) const {
  const MachineCounts total = Total();
  // Answered replies are not counted apart: with 10 replies, 1 bad checksum, 0 wrong codes and 1
  // cut reply, 8 were answered.
  const long long answered = total.replies - total.badChecksums - total.wrongCodes - total.cutReplies;
  std::string line = fmt::format(
      "{} exchanges in {:.1f} s: {} requests, {} answered, {} no answer, {} bad checksum, {} wrong codes, {} cut "
      "replies, {} replies without a request",
      exchanges_, seconds, total.requests, answered, total.noAnswer, total.badChecksums, total.wrongCodes,
      total.cutReplies, total.withoutRequest);
  // Noise and cut frames are named only when there were some.
  if (noiseBytes > 0 || cutFrames > 0) line += fmt::format(", {} bytes outside frames, {} cut frames", noiseBytes, cutFrames);
  return line + SpreadText(total.replyTimes);
}

Record ExchangeRecord(const Exchange& exchange) {
  // Without a request or reply its fields stay empty text or null numbers; the reply's machine
  // goes to scripts only.
  return Record{TextField("time", helpers::IsoUtc(exchange.when)),
                ForScriptsOnly(TextField("record", "exchange")),
                NumberField("machine", exchange.machine),
                TextField("request", exchange.request ? exchange.request->codes : ""),
                NumberField("block", exchange.request ? std::optional<long long>(exchange.request->block) : std::nullopt),
                TextField("result", ResultName(exchange.result)),
                TextField("reply", exchange.reply ? exchange.reply->codes : ""),
                ForScriptsOnly(NumberField("reply_machine", MachineOf(exchange.reply))),
                TextField("status", exchange.status ? helpers::WordHex(*exchange.status) : ""),
                DecimalField("reply_ms", exchange.replyMs, 1),
                TextField("note", exchange.note)};
}

}  // namespace tool
