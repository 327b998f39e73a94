/*
 * Keeps the gateway's durable state in one SQLite file: an outbox of messages to publish, tag
 * history keyed by tag number and millisecond, named integer facts, and Sparkplug metrics waiting
 * for a birth. Writes open an immediate transaction through Begin and stay in it until Commit,
 * which the destructor also calls, so many writes share one commit. Failures are sticky: the first
 * is kept in problem_, after which Statements prepare nothing, Execute refuses, and reads give
 * empty or zero. A read-only open skips the schema, so readers can share the file with a writing
 * gateway.
 */
#include "gateway/store/store.h"

#include "gateway/store/store_rights.h"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

namespace gateway {
namespace {

// Written to user_version by Prepare on each read-write open.
constexpr int kSchemaVersion = 1;
constexpr int kTrimBatch = 1000;  // history rows removed at a time while over the size bound

// Run as one script on each read-write open, where IF NOT EXISTS makes it a no-op on an existing
// file. history is WITHOUT ROWID and keyed by (tag, at_ms), so each tag's readings are stored in
// time order and a second reading at the same millisecond conflicts with the first.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS outbox(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  topic TEXT NOT NULL,
  payload BLOB NOT NULL,
  retain INTEGER NOT NULL,
  polled_ms INTEGER NOT NULL,
  handed INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS outbox_by_time ON outbox(polled_ms);
CREATE TABLE IF NOT EXISTS tags(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS history(
  tag INTEGER NOT NULL REFERENCES tags(id),
  at_ms INTEGER NOT NULL,
  value REAL,
  error TEXT,
  PRIMARY KEY(tag, at_ms)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS history_by_time ON history(at_ms);
CREATE TABLE IF NOT EXISTS facts(name TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS sparkplug_waiting(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  machine INTEGER NOT NULL,
  metric BLOB NOT NULL);
)";

std::int64_t MillisecondsOf(SystemClock::time_point at) {
  // duration_cast drops sub-millisecond parts, truncating toward zero.
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

SystemClock::time_point TimeOf(std::int64_t milliseconds) {
  return SystemClock::time_point(std::chrono::milliseconds(milliseconds));
}

}  // namespace

// One prepared statement, its values bound by position from 1, finalised when it goes.
class Store::Statement {
 public:
  Statement(Store& store, const char* sql) : store_(store) {
    // After a failure nothing is prepared, so statement_ stays null and every Bind and Step below
    // does nothing.
    if (!store.problem_.empty()) return;
    if (sqlite3_prepare_v2(store.db_, sql, -1, &statement_, nullptr) != SQLITE_OK) store.Fail("cannot be used");
  }
  // sqlite3_finalize on a null statement is a no-op, so an unprepared Statement can go like any
  // other.
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int place, std::int64_t value) {
    if (statement_ != nullptr) sqlite3_bind_int64(statement_, place, value);
    return *this;
  }
  Statement& Bind(int place, double value) {
    if (statement_ != nullptr) sqlite3_bind_double(statement_, place, value);
    return *this;
  }
  Statement& Bind(int place, const std::string& text) {
    // SQLITE_STATIC binds the caller's buffer without copying it, so the string must live
    // unchanged until the statement has stepped.
    if (statement_ != nullptr) sqlite3_bind_text(statement_, place, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    return *this;
  }
  Statement& BindBlob(int place, const std::string& bytes) {
    // The same lifetime rule as for text; the bytes are stored as a blob.
    if (statement_ != nullptr) sqlite3_bind_blob(statement_, place, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    return *this;
  }
  Statement& BindNull(int place) {
    if (statement_ != nullptr) sqlite3_bind_null(statement_, place);
    return *this;
  }
  // True while a row is there to read; a failure ends it and is kept.
  bool Step() {
    if (statement_ == nullptr) return false;
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    // SQLITE_BUSY, once the busy timeout has run out, also ends here and fails the store.
    if (result != SQLITE_DONE) store_.Fail("a read or write failed");
    return false;
  }
  std::int64_t Integer(int column) const { return sqlite3_column_int64(statement_, column); }
  double Real(int column) const { return sqlite3_column_double(statement_, column); }
  bool IsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
  std::string Text(int column) const {
    // Reads the column as a blob, so text and blob columns both come back at their exact length,
    // zero bytes included; NULL gives an empty string.
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    return bytes == nullptr ? std::string() : std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
  }

 private:
  Store& store_;
  sqlite3_stmt* statement_ = nullptr;
};

namespace {

// A failure to open, with the rights this user lacks where they are the cause.
std::string WithRights(const std::string& problem, const std::string& folder, const std::string& file,
                       Store::Access access) {
  // The lacking rights are added only when LackingRights finds some; otherwise the problem stands
  // as it was.
  const std::string lacking = LackingRights(folder, file, access == Store::Access::kReadWrite);
  return lacking.empty() ? problem : problem + ": " + lacking;
}

}  // namespace

std::string StoreFileIn(const std::string& folder) { return (std::filesystem::path(folder) / "gateway.db").string(); }

// On any failure, *problem gets the reason and null is returned. The Store is made before the open
// is checked, so it owns whatever handle SQLite gave, even for a failed open, and its destructor
// closes it.
std::unique_ptr<Store> Store::Open(const std::string& folder, Access access, std::string* problem) {
  const std::string file = StoreFileIn(folder);
  std::error_code error;
  // Only a read-write open makes the folder; a read-only open leaves error unset and needs the
  // file to exist.
  if (access == Access::kReadWrite) std::filesystem::create_directories(folder, error);
  if (error) {
    *problem = "the state folder " + folder + " cannot be made: " + error.message();
    return nullptr;
  }
  sqlite3* db = nullptr;
  const int flags = access == Access::kReadWrite ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
  const int opened = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  std::unique_ptr<Store> store(new Store(db, file));
  if (opened != SQLITE_OK) {
    *problem = WithRights(file + ": " + (db == nullptr ? sqlite3_errstr(opened) : sqlite3_errmsg(db)), folder, file, access);
    return nullptr;
  }
  // A statement waits up to 2000 ms for another connection's lock before it gets SQLITE_BUSY.
  sqlite3_busy_timeout(db, 2000);
  // SQLite may open a file that cannot be written as read-only; a read-write open refuses that.
  if (access == Access::kReadWrite && sqlite3_db_readonly(db, "main") == 1) {
    *problem = file + ": the database file is read-only";
    return nullptr;
  }
  if (!store->Prepare()) {
    *problem = WithRights(store->problem_, folder, file, access);
    return nullptr;
  }
  return store;
}

// Write-ahead log with full synchronisation: a commit is on the disk, log
// and all, before it returns; readers (the web view, `torva history`) never
// wait for the gateway. Writing the schema version proves the file and its
// folder writable from the start.
bool Store::Prepare() {
  // A read-only connection only reads user_version and leaves the file as it is.
  if (sqlite3_db_readonly(db_, "main") == 1) {
    Statement version(*this, "PRAGMA user_version");
    return version.Step() && problem_.empty();
  }
  // && stops at the first step that fails, and Fail has kept its reason.
  return Execute("PRAGMA journal_mode = WAL") && Execute("PRAGMA synchronous = FULL") && Execute(kSchema) &&
         Execute(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
}

Store::~Store() {
  // Commits whatever Begin opened, so writes since the last Commit stay on an orderly close.
  Commit();
  sqlite3_close(db_);
}

bool Store::Fail(const char* what) {
  // Only the first failure is kept; the return of false lets callers return Fail directly.
  if (problem_.empty()) problem_ = file_ + ": " + what + ": " + sqlite3_errmsg(db_);
  return false;
}

bool Store::Execute(const char* sql) {
  if (!problem_.empty()) return false;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  return Fail("cannot be written");
}

void Store::Begin() {
  if (inTransaction_ || !problem_.empty()) return;
  // BEGIN IMMEDIATE takes the write lock at once, so a writer held up by another connection waits
  // here, up to the busy timeout. A failed BEGIN leaves inTransaction_ false and the store failed.
  inTransaction_ = Execute("BEGIN IMMEDIATE");
}

void Store::Commit() {
  if (!inTransaction_) return;
  // The flag is cleared before COMMIT runs, so the destructor never repeats a failed commit; the
  // failure stays in problem_.
  inTransaction_ = false;
  Execute("COMMIT");
}


std::int64_t Store::AddMessage(const Message& message, SystemClock::time_point polledAt) {
  Begin();
  Statement insert(*this, "INSERT INTO outbox(topic, payload, retain, polled_ms) VALUES(?, ?, ?, ?)");
  insert.Bind(1, message.topic).Bind(2, message.payload).Bind(3, std::int64_t{message.retain}).Bind(4, MillisecondsOf(polledAt));
  insert.Step();
  // AUTOINCREMENT never reuses an id, so ids rise with each message kept.
  return sqlite3_last_insert_rowid(db_);
}

// Walks the outbox in id order: pass 0 for the first message, then each id returned for the next
// one. handed tells whether the message was already handed out once.
std::optional<StoredMessage> Store::MessageAfter(std::int64_t id) {
  Statement select(*this, "SELECT id, topic, payload, retain, handed FROM outbox WHERE id > ? ORDER BY id LIMIT 1");
  if (!select.Bind(1, id).Step()) return std::nullopt;
  return StoredMessage{select.Integer(0), Message{select.Text(1), select.Text(2), select.Integer(3) != 0},
                       select.Integer(4) != 0};
}

std::int64_t Store::NewestMessageId() {
  Statement select(*this, "SELECT max(id) FROM outbox");
  // max(id) over an empty outbox is NULL, which sqlite3_column_int64 reads as 0.
  return select.Step() ? select.Integer(0) : 0;
}

void Store::MarkHanded(std::int64_t id) {
  Begin();
  Statement(*this, "UPDATE outbox SET handed = 1 WHERE id = ?").Bind(1, id).Step();
}

bool Store::RemoveMessage(std::int64_t id) {
  Begin();
  Statement(*this, "DELETE FROM outbox WHERE id = ?").Bind(1, id).Step();
  // True only when a row with that id was there to delete.
  return problem_.empty() && sqlite3_changes(db_) > 0;
}

std::size_t Store::RemoveMessagesBefore(SystemClock::time_point before) {
  Begin();
  Statement(*this, "DELETE FROM outbox WHERE polled_ms < ?").Bind(1, MillisecondsOf(before)).Step();
  // How many messages were removed, or 0 when the store has failed.
  return problem_.empty() ? static_cast<std::size_t>(sqlite3_changes(db_)) : 0;
}

std::size_t Store::MessageCount() {
  Statement count(*this, "SELECT count(*) FROM outbox");
  return count.Step() ? static_cast<std::size_t>(count.Integer(0)) : 0;
}

std::size_t Store::MessageBytes() {
  // total() gives 0.0 on an empty outbox where sum() would give NULL; length counts the topic's
  // characters and the payload's bytes.
  Statement sum(*this, "SELECT total(length(topic) + length(payload)) FROM outbox");
  return sum.Step() ? static_cast<std::size_t>(sum.Real(0)) : 0;
}

void Store::AddWaitingMetric(int machine, const std::string& bytes) {
  Begin();
  Statement(*this, "INSERT INTO sparkplug_waiting(machine, metric) VALUES(?, ?)").Bind(1, std::int64_t{machine}).BindBlob(2, bytes).Step();
}

// Reads the machine's metrics oldest first by id, then deletes them inside the open transaction,
// so the delete is final at the next Commit. Nothing is deleted when none were found.
std::vector<std::string> Store::TakeWaitingMetrics(int machine) {
  std::vector<std::string> taken;
  Statement select(*this, "SELECT metric FROM sparkplug_waiting WHERE machine = ? ORDER BY id");
  select.Bind(1, std::int64_t{machine});
  while (select.Step()) taken.push_back(select.Text(0));
  if (taken.empty()) return taken;
  Begin();
  Statement(*this, "DELETE FROM sparkplug_waiting WHERE machine = ?").Bind(1, std::int64_t{machine}).Step();
  return taken;
}

std::size_t Store::WaitingMetricCount() {
  Statement count(*this, "SELECT COUNT(*) FROM sparkplug_waiting");
  return count.Step() ? static_cast<std::size_t>(count.Integer(0)) : 0;
}

// Deletes the metric with the smallest id, the first kept; with none waiting it deletes nothing.
void Store::RemoveOldestWaitingMetric() {
  Begin();
  Statement(*this, "DELETE FROM sparkplug_waiting WHERE id = (SELECT MIN(id) FROM sparkplug_waiting)").Step();
}

std::optional<std::uint64_t> Store::Fact(const char* name) {
  const std::string key = name;  // bound, not copied: it outlives the statement
  Statement select(*this, "SELECT value FROM facts WHERE name = ?");
  select.Bind(1, key);
  if (!select.Step()) return std::nullopt;
  // Values are stored as signed 64-bit integers, and the casts both ways are modular, so a value
  // above INT64_MAX comes back unchanged.
  return static_cast<std::uint64_t>(select.Integer(0));
}

void Store::SetFact(const char* name, std::uint64_t value) {
  Begin();
  const std::string key = name;
  Statement(*this, "INSERT OR REPLACE INTO facts(name, value) VALUES(?, ?)")
      .Bind(1, key)
      .Bind(2, static_cast<std::int64_t>(value))
      .Step();
}

// Each tag's name is kept once, its readings under its number: a reading then
// takes a few bytes besides its value, whatever the tag's name.
std::optional<std::int64_t> Store::TagNumber(const std::string& tag, bool add) {
  // Only a name's first use goes to the database; after that, the number cached in tagNumbers_ is
  // used.
  if (const auto known = tagNumbers_.find(tag); known != tagNumbers_.end()) return known->second;
  Statement select(*this, "SELECT id FROM tags WHERE name = ?");
  if (select.Bind(1, tag).Step()) return tagNumbers_[tag] = select.Integer(0);
  // A lookup that must not add, as History's, gives nullopt for a tag never recorded, so no empty
  // tag row is made.
  if (!add) return std::nullopt;
  Begin();
  Statement(*this, "INSERT INTO tags(name) VALUES(?)").Bind(1, tag).Step();
  // A failed insert caches nothing, so the next call tries again.
  if (!problem_.empty()) return std::nullopt;
  return tagNumbers_[tag] = sqlite3_last_insert_rowid(db_);
}

// A second reading in the same millisecond takes the place of the first.
void Store::Record(const std::string& tag, const HistoryPoint& point) {
  // A tag whose number can neither be found nor made records nothing.
  const std::optional<std::int64_t> number = TagNumber(tag, true);
  if (!number) return;
  Begin();
  Statement insert(*this, "INSERT OR REPLACE INTO history(tag, at_ms, value, error) VALUES(?, ?, ?, ?)");
  insert.Bind(1, *number).Bind(2, MillisecondsOf(point.at));
  // Each row has exactly one of value and error set, which History uses to tell them apart.
  if (point.value) {
    insert.Bind(3, *point.value).BindNull(4);
  } else {
    insert.BindNull(3).Bind(4, point.error);
  }
  insert.Step();
}

// Readings from from to to, both ends included, oldest first and at most `most`; an unknown tag
// gives none.
std::vector<HistoryPoint> Store::History(const std::string& tag, SystemClock::time_point from,
                                         SystemClock::time_point to, std::size_t most) {
  std::vector<HistoryPoint> points;
  const std::optional<std::int64_t> number = TagNumber(tag, false);
  if (!number) return points;
  Statement select(*this,
                   "SELECT at_ms, value, error FROM history WHERE tag = ? AND at_ms >= ? AND at_ms <= ? "
                   "ORDER BY at_ms LIMIT ?");
  select.Bind(1, *number).Bind(2, MillisecondsOf(from)).Bind(3, MillisecondsOf(to)).Bind(4, static_cast<std::int64_t>(most));
  while (select.Step()) {
    HistoryPoint point{TimeOf(select.Integer(0)), std::nullopt, ""};
    // A NULL value marks a reading that failed, whose error text is read instead.
    if (select.IsNull(1)) {
      point.error = select.Text(2);
    } else {
      point.value = select.Real(1);
    }
    points.push_back(std::move(point));
  }
  return points;
}

std::vector<std::string> Store::HistoryTags() {
  std::vector<std::string> names;
  // Lists only tags with at least one reading left, since trimming history leaves the tag rows in
  // place.
  Statement select(*this, "SELECT name FROM tags WHERE EXISTS (SELECT 1 FROM history WHERE history.tag = tags.id) "
                          "ORDER BY name");
  while (select.Step()) names.push_back(select.Text(0));
  return names;
}

// The pages in use, free pages left out: what the data takes, whatever the file's size.
std::uint64_t Store::FileBytes() {
  Statement pages(*this, "SELECT (SELECT page_count FROM pragma_page_count()) - (SELECT freelist_count FROM "
                         "pragma_freelist_count()), (SELECT page_size FROM pragma_page_size())");
  // For example, 300 pages in use at 4096 bytes each give 1228800.
  return pages.Step() ? static_cast<std::uint64_t>(pages.Integer(0) * pages.Integer(1)) : 0;
}

// First deletes readings older than before. Then, when mostBytes is nonzero, it deletes the oldest
// readings across all tags, kTrimBatch at a time, until the pages in use fit. Pages the deletes
// empty join the free list, which FileBytes leaves out, so the loop sees progress although the
// file does not shrink.
void Store::TrimHistory(SystemClock::time_point before, std::uint64_t mostBytes) {
  Begin();
  Statement(*this, "DELETE FROM history WHERE at_ms < ?").Bind(1, MillisecondsOf(before)).Step();
  // A mostBytes of 0 means there is no size bound.
  if (mostBytes == 0) return;
  while (problem_.empty() && FileBytes() > mostBytes) {
    Statement trim(*this,
                   "DELETE FROM history WHERE (tag, at_ms) IN (SELECT tag, at_ms FROM history ORDER BY at_ms LIMIT ?)");
    trim.Bind(1, std::int64_t{kTrimBatch}).Step();
    if (sqlite3_changes(db_) == 0) return;  // the history is empty: the rest is the outbox's
  }
}

}  // namespace gateway
