// The gateway's durable store: one SQLite database in the job's state
// folder, in write-ahead-log mode with full synchronisation, so that a
// committed change survives a killed process and a power cut. It keeps the
// data that waits for the broker's acknowledgement (the outbox table) and
// each tag's values over time (the history table). Writes gather in one
// transaction until Commit(), so that many machines' data costs one commit.
// A failing call is no exception: problem() says what failed, for good.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gateway/mqtt/outbox.h"

struct sqlite3;
struct sqlite3_stmt;

namespace gateway {

using SystemClock = std::chrono::system_clock;

// The database's file in a state folder.
std::string StoreFileIn(const std::string& folder);

// A message that waits in the store, `id` its place in the order.
struct StoredMessage {
  std::int64_t id = 0;
  Message message;
  bool handedBefore = false;  // handed to the broker by an earlier run, its acknowledgement never seen
};

// A tag's reading as the history keeps it: a value or the error that took its place.
struct HistoryPoint {
  SystemClock::time_point at;
  std::optional<double> value;
  std::string error;
  bool operator==(const HistoryPoint&) const = default;
};

class Store {
 public:
  enum class Access { kReadWrite, kReadOnly };

  // Opens (creating it and the folder when writing) the database in `folder`;
  // null, with the reason in `problem`, when it cannot be opened or written.
  static std::unique_ptr<Store> Open(const std::string& folder, Access access, std::string* problem);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Ends the open transaction, if any: what it wrote is now durable.
  void Commit();
  // Whether a transaction waits for Commit().
  bool pending() const { return inTransaction_; }
  // Empty while every call succeeded; else the first failure, for people.
  const std::string& problem() const { return problem_; }

  // The outbox, in the order messages came.
  std::int64_t AddMessage(const Message& message, SystemClock::time_point polledAt);
  std::optional<StoredMessage> MessageAfter(std::int64_t id);
  std::optional<StoredMessage> OldestMessage() { return MessageAfter(0); }
  // The id of the newest message kept; 0 when none.
  std::int64_t NewestMessageId();
  void MarkHanded(std::int64_t id);
  // False when no such message is kept (any longer).
  bool RemoveMessage(std::int64_t id);
  // Removes the messages polled before `before`; how many.
  std::size_t RemoveMessagesBefore(SystemClock::time_point before);
  std::size_t MessageCount();
  std::size_t MessageBytes();
  // A number kept across runs, by name: the sequence number data last went
  // out with ("sequence"), the Sparkplug node's last bdSeq ("bdseq"); none at first.
  std::optional<std::uint64_t> Fact(const char* name);
  void SetFact(const char* name, std::uint64_t value);

  // Sparkplug metrics waiting for their device's next birth, each a payload's bytes.
  void AddWaitingMetric(int machine, const std::string& bytes);
  // The machine's, oldest first; removed.
  std::vector<std::string> TakeWaitingMetrics(int machine);
  std::size_t WaitingMetricCount();
  void RemoveOldestWaitingMetric();

  // The history.
  void Record(const std::string& tag, const HistoryPoint& point);
  // The readings of `tag` from `from` to `to`, oldest first, at most `most` of them.
  std::vector<HistoryPoint> History(const std::string& tag, SystemClock::time_point from, SystemClock::time_point to,
                                    std::size_t most);
  // The names of the tags that have readings, in order.
  std::vector<std::string> HistoryTags();
  // Removes readings older than `before`, then the oldest until the database
  // takes at most `mostBytes` (0: no bound).
  void TrimHistory(SystemClock::time_point before, std::uint64_t mostBytes);

 private:
  class Statement;
  Store(sqlite3* db, std::string file) : db_(db), file_(std::move(file)) {}
  bool Execute(const char* sql);
  bool Prepare();
  void Begin();
  bool Fail(const char* what);
  std::uint64_t FileBytes();
  // The number `tag`'s readings are kept under; with `add`, a new tag gets one.
  std::optional<std::int64_t> TagNumber(const std::string& tag, bool add);

  sqlite3* db_;
  std::string file_;
  std::string problem_;
  bool inTransaction_ = false;
  std::map<std::string, std::int64_t, std::less<>> tagNumbers_;
};

}  // namespace gateway
