/*
 * Measures three figures for the gateway's store on this machine's disk and adds each to the
 * report with its target and a pass or miss: commits that each carry 100 ms of a busy line's
 * messages and readings, the bytes a history reading adds to the database file, and how fast a
 * stored backlog is taken, acknowledged and removed by a new run. Each figure works in a temporary
 * folder of its own with a store opened read-write. A problem the store holds after the work is
 * thrown rather than reported.
 */
#include "store_figures.h"

#include <chrono>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "gateway/store/store.h"
#include "gateway/store/stored_outbox.h"
#include "gateway/temp_folder.h"

namespace {

using gateway::Message;
using gateway::Store;
using gateway::StoredOutbox;
using gateway::SystemClock;
using Clock = std::chrono::steady_clock;

// 100 machines polled once a second, every value a change: 100 data messages
// and readings a second, in 10 commits (the gateway commits every 100 ms).
constexpr int kWritesNeeded = 100;
constexpr int kCommitsPerSecond = 10;
// 100 / 10 gives 10 messages and 10 readings in each commit.
constexpr int kPerCommit = kWritesNeeded / kCommitsPerSecond;
// S1 runs for this much wall time, so its count of commits depends on the disk.
constexpr auto kWriteRun = std::chrono::seconds(5);
constexpr int kTags = 100;
constexpr int kReadingsPerTag = 2000;
// 30,000 messages are 3,000 commits of 10 when written, and 300 seconds of a line's 100 messages a
// second.
constexpr int kReplayMessages = 30000;
constexpr double kBareReadingBytes = 16;  // a time and a value, 8 bytes each
constexpr double kSecondsPerDay = 86400;

std::unique_ptr<Store> OpenStore(const TempFolder& folder) {
  std::string problem;
  std::unique_ptr<Store> store = Store::Open(folder.path(), Store::Access::kReadWrite, &problem);
  if (!store) throw std::runtime_error("the store cannot be opened: " + problem);
  return store;
}

// Bounds that drop nothing the figures write.
StoredOutbox RoomyOutbox(Store& store) { return StoredOutbox(store, 100000, 64 << 20, std::chrono::hours(24)); }

void ThrowOnProblem(const Store& store) {
  // An empty problem text means none. It is checked only after the work, so a failed write ends
  // the figure with an exception.
  if (!store.problem().empty()) throw std::runtime_error(store.problem());
}

// A data message as the gateway sends it for one machine's change.
Message DataMessage(int exchange) {
  // Exchanges cycle through 100 machines. Exchange 257 is machine 57, with seq 257 and
  // spindle_speed 1000 + 257 % 500 = 1257.
  const int machine = exchange % 100;
  char topic[32];
  // %02d pads the machine to two digits, e.g. torva/cell1/m/07/data, 21 characters within the
  // 32-byte buffer.
  std::snprintf(topic, sizeof topic, "torva/cell1/m/%02d/data", machine);
  const std::string payload =
      "{\"errors\":{},\"group\":\"fast\",\"possible_repeat\":false,\"replayed\":false,\"seq\":" +
      std::to_string(exchange) + ",\"ts\":\"2026-12-12T15:34:53.318Z\",\"values\":{\"spindle_speed\":" +
      std::to_string(1000 + exchange % 500) + "}}";
  return Message{topic, payload, false};
}

// Tag numbers repeat every 100, like the machines of DataMessage.
std::string TagName(int tag) { return "m" + std::to_string(tag % 100) + "_spindle_speed"; }

double Seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

std::string Count(double value) { return FormatNumber(value, 0); }

// S1: a commit's worth of the line at a time, as the gateway does it with
// the broker there: each message pushed and its reading recorded, the
// commit, then each message handed over and acknowledged (removed).
void WriteRate(FigureReport& report) {
  const TempFolder folder;
  std::unique_ptr<Store> store = OpenStore(folder);
  StoredOutbox outbox = RoomyOutbox(*store);
  int commits = 0;
  int exchange = 0;
  const auto start = Clock::now();
  while (Clock::now() - start < kWriteRun) {
    // Every message and reading in one commit carries the same wall-clock time.
    const auto now = SystemClock::now();
    for (int i = 0; i < kPerCommit; ++i, ++exchange) {
      outbox.Push(DataMessage(exchange), now);
      store->Record(TagName(exchange), gateway::HistoryPoint{now, 1000.0 + exchange % 500, ""});
    }
    // The kept sequence is the count of exchanges written so far.
    store->SetFact("sequence", static_cast<std::uint64_t>(exchange));
    store->Commit();
    // The outbox is told of the commit before the loop below takes any message out of it.
    outbox.Committed();
    int messageId = 0;
    while (outbox.Take()) outbox.Handed(++messageId);
    // Ids run from 1 in the order taken within each round, so acknowledging 1 through messageId
    // covers every message handed over in this round.
    for (int id = 1; id <= messageId; ++id) outbox.Acknowledged(id);
    ++commits;
  }
  // Commits what the last round's acknowledgements wrote.
  store->Commit();
  ThrowOnProblem(*store);
  // Divides by the measured time, which overshoots kWriteRun by part of a round. For example,
  // 2,000 commits in 5.0 s give 400 commits/s and 4,000 writes/s, which passes the 1,000 needed.
  const double commitsPerSecond = commits / Seconds(Clock::now() - start);
  const double writesPerSecond = commitsPerSecond * kPerCommit;
  report.Add({"S1", "Store writes: commits of the gateway's store (SQLite, write-ahead log, synchronous FULL) on "
                    "this machine's disk, each holding 100 ms of 100 machines polled once a second, every value a "
                    "change (" + std::to_string(kPerCommit) + " data messages pushed, " + std::to_string(kPerCommit) +
                    " readings recorded, the sequence kept), then those messages handed over and acknowledged; " +
                    Count(exchange) + " messages in " + Count(commits) + " commits (" + Count(commitsPerSecond) +
                    " commits/s); larger commits of a busier line carry more",
              Count(writesPerSecond) + " writes/s (a message and a reading each)",
              "100 machines at 1 Hz: " + std::to_string(kWritesNeeded) + " writes/s",
              writesPerSecond / kWritesNeeded, "at least 10 times (room for a slower disk)",
              writesPerSecond >= 10 * kWritesNeeded});
}

// S2: a day of readings is what the history_mb bound is chosen by.
void BytesPerReading(FigureReport& report) {
  const TempFolder folder;
  // Readings start a day back and step one second each, so each tag's 2,000 readings span 2,000
  // seconds.
  const auto day = SystemClock::now() - std::chrono::hours(24);
  // A store opened and dropped at once leaves the file at its schema-only size, which is
  // subtracted below.
  OpenStore(folder);  // the schema alone
  const std::uintmax_t emptyBytes = std::filesystem::file_size(gateway::StoreFileIn(folder.path()));
  {
    std::unique_ptr<Store> store = OpenStore(folder);
    for (int reading = 0; reading < kReadingsPerTag; ++reading) {
      for (int tag = 0; tag < kTags; ++tag) {
        // A sine per tag, rounded to whole numbers between 1300 and 1700.
        const double value = std::round(1500 + 200 * std::sin(reading / 50.0 + tag));
        store->Record(TagName(tag), gateway::HistoryPoint{day + std::chrono::seconds(reading), value, ""});
      }
      // A commit every tenth reading step, 1,000 records each (10 steps × 100 tags).
      if (reading % 10 == 9) store->Commit();
    }
    store->Commit();
    ThrowOnProblem(*store);
  }  // closing checkpoints the write-ahead log into the file
  const double readings = double{kTags} * kReadingsPerTag;
  // Growth over the schema-only file. With 200,000 readings, a growth of 6,400,000 bytes is 32
  // bytes a reading.
  const double bytes = static_cast<double>(std::filesystem::file_size(gateway::StoreFileIn(folder.path())) - emptyBytes);
  const double perReading = bytes / readings;
  // For example, 32 bytes × 86,400 readings a day ÷ 1e6 gives 2.76 MB a tag a day. The bare 16
  // bytes give 1.38 MB.
  const double mbPerTagDay = perReading * kSecondsPerDay / 1e6;
  report.Add({"S2", "History per reading: the database file's growth over " + Count(readings) + " readings (" +
                        std::to_string(kTags) + " tags, one a second each, values of a machine's speed), the indexes "
                        "by tag and by time included; a tag read once a second takes " +
                        FormatNumber(mbPerTagDay, 2) + " MB a day",
              FormatNumber(perReading, 1) + " bytes a reading",
              "bare time and value: " + Count(kBareReadingBytes) + " bytes, " +
                  FormatNumber(kBareReadingBytes * kSecondsPerDay / 1e6, 2) + " MB a tag a day",
              perReading / kBareReadingBytes, "within 3 times the bare reading", perReading <= 3 * kBareReadingBytes});
}

// S3: after an outage, what waited goes to the broker as fast as the store gives it up.
void ReplayRate(FigureReport& report) {
  const TempFolder folder;
  {
    std::unique_ptr<Store> store = OpenStore(folder);
    StoredOutbox outbox = RoomyOutbox(*store);
    for (int exchange = 0; exchange < kReplayMessages; ++exchange) {
      outbox.Push(DataMessage(exchange), SystemClock::now());
      // Commits after exchanges 9, 19, … 29,999. Since 30,000 is a multiple of 10, every pushed
      // message is committed without a final commit.
      if (exchange % kPerCommit == kPerCommit - 1) store->Commit();
    }
    ThrowOnProblem(*store);
  }
  // The timing includes opening the store and building the outbox.
  const auto start = Clock::now();
  std::unique_ptr<Store> store = OpenStore(folder);  // a new run, as after a restart
  StoredOutbox outbox = RoomyOutbox(*store);
  int messageId = 0;
  while (outbox.Take()) {
    outbox.Handed(++messageId);
    outbox.Acknowledged(messageId);
    // Commits every ten acknowledged messages, matching the commit size of the writes.
    if (messageId % kPerCommit == 0) store->Commit();
  }
  store->Commit();
  const double seconds = Seconds(Clock::now() - start);
  ThrowOnProblem(*store);
  // The replay counts as complete only when all 30,000 were taken and the outbox is left empty.
  const bool allReplayed = messageId == kReplayMessages && outbox.size() == 0;
  // For example, 30,000 messages in 2.5 s give 12,000 messages/s, 120 times the 100 needed.
  const double perSecond = messageId / seconds;
  report.Add({"S3", "Replay after an outage: " + Count(messageId) + " data messages kept through an outage, taken "
                        "from the store by a new run, each handed over, acknowledged and removed (a commit every " +
                        std::to_string(kPerCommit) + "), in " + FormatNumber(seconds, 2) + " s" +
                        (allReplayed ? "" : ", **not all replayed**"),
              Count(perSecond) + " messages/s",
              "100 machines at 1 Hz: " + std::to_string(kWritesNeeded) + " messages/s",
              perSecond / kWritesNeeded, "at least 10 times: an outage's backlog drains while polling goes on",
              allReplayed && perSecond >= 10 * kWritesNeeded});
}

}  // namespace

// Runs the three figures in turn, each in its own folder. An exception from one stops the ones
// after it.
void StoreFigures(FigureReport& report) {
  WriteRate(report);
  BytesPerReading(report);
  ReplayRate(report);
}
