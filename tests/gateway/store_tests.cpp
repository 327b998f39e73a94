// The gateway's store on a real SQLite database in a folder of the test's
// own: the outbox's order, bounds and acknowledgements across reopening,
// the history's ranges and trimming, files that cannot be used, and the
// times /api/history and `torva history` take.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gateway/job.h"
#include "gateway/store/history.h"
#include "gateway/store/store.h"
#include "gateway/store/stored_outbox.h"
#include "gateway/temp_folder.h"
#include "helpers/line_text.h"

namespace {

using namespace gateway;
using namespace std::chrono_literals;
using nlohmann::json;

// Dereferenced without a check, so every test here assumes this fixed text parses; each point in
// time below is an offset from it.
const SystemClock::time_point kNoon = *ReadIsoUtc("2026-12-11T12:00:00Z");

// Opens read-write and turns any refusal into a test failure that shows the store's own
// explanation; the null it then returns would crash callers that dereference it, which ends the
// test anyway.
std::unique_ptr<Store> OpenStore(const TempFolder& folder) {
  std::string problem;
  std::unique_ptr<Store> store = Store::Open(folder.path(), Store::Access::kReadWrite, &problem);
  EXPECT_TRUE(store) << problem;
  return store;
}

// Each message has topic "t" and payload {"n":n}, so tests can read back which push a taken
// message came from and in what order.
Message Data(int n) { return Message{"t", json{{"n", n}}.dump(), false}; }

// What Take() gives, once committed, until nothing is left, each handed over with its place as id.
std::vector<json> TakeAll(Store& store, StoredOutbox& outbox) {
  // Take hands over only committed messages (see the check before TakeAll is called), so both the
  // store's commit and the outbox's notice of it must come first.
  store.Commit();
  outbox.Committed();
  std::vector<json> taken;
  while (std::optional<Message> message = outbox.Take()) {
    taken.push_back(json::parse(message->payload));
    // Ids count up from 1 in the order taken, the scheme the acknowledgement test below relies on
    // when it acknowledges by id.
    outbox.Handed(static_cast<int>(taken.size()));
  }
  return taken;
}

std::vector<int> Numbers(const std::vector<json>& payloads) {
  std::vector<int> numbers;
  for (const json& payload : payloads) numbers.push_back(payload["n"]);
  return numbers;
}

TEST(StoredOutbox, DropsTheOldestBeyondEachBound) {
  struct Case {
    const char* bound;
    std::size_t mostMessages;
    std::size_t mostBytes;
    std::chrono::seconds mostAge;
    std::vector<int> kept;
  };
  // Message n is polled at noon + n minutes; each takes 1 + 7 bytes.
  const Case cases[] = {
      {"none reached", 10, 1000, 1h, {0, 1, 2, 3, 4}},
      {"count", 3, 1000, 1h, {2, 3, 4}},
      {"bytes", 10, 20, 1h, {3, 4}},
      {"age", 10, 1000, 150s, {2, 3, 4}},
      {"bytes below one message: the newest stays", 10, 4, 1h, {4}},
  };
  // Each case gets a fresh folder and store, so no bound leaks into the next. Bytes case: five
  // messages of 8 bytes are 40; two fit in 20 (16) but three do not (24), leaving {3, 4}. Age
  // case: the kept list holds the messages no more than 150 s older than message 4 (2 at 120 s,
  // not 1 at 180 s).
  for (const Case& c : cases) {
    const TempFolder folder;
    std::unique_ptr<Store> store = OpenStore(folder);
    StoredOutbox outbox(*store, c.mostMessages, c.mostBytes, c.mostAge);
    for (int n = 0; n < 5; ++n) outbox.Push(Data(n), kNoon + n * 1min);
    EXPECT_FALSE(outbox.Take()) << c.bound << ": handed over uncommitted";
    EXPECT_TRUE(outbox.AllHanded()) << c.bound << ": nothing committed waits";
    EXPECT_EQ(Numbers(TakeAll(*store, outbox)), c.kept) << c.bound;
    EXPECT_EQ(outbox.size(), c.kept.size()) << c.bound;
    // Drops are counted, not silent: five pushed minus those kept.
    EXPECT_EQ(outbox.dropped(), 5 - c.kept.size()) << c.bound;
  }
}

// Reopened, the store gives back what the broker never acknowledged, in
// order and committed already: what was handed over marked as a possible
// repeat, what was given back (the broker went away) not.
TEST(StoredOutbox, KeepsWhatTheBrokerDidNotAcknowledgeAcrossReopening) {
  const TempFolder folder;
  {
    std::unique_ptr<Store> store = OpenStore(folder);
    StoredOutbox outbox(*store, 100, 1 << 20, 1h);
    for (int n = 0; n < 5; ++n) outbox.Push(Data(n), kNoon);
    store->Commit();
    outbox.Committed();
    // Messages 0, 1 and 2 go out under ids 1, 2 and 3.
    for (int id = 1; id <= 3; ++id) {
      ASSERT_TRUE(outbox.Take());
      outbox.Handed(id);
    }
    std::optional<Message> fourth = outbox.Take();
    // Message 3 comes back unsent, so something committed waits again and AllHanded turns false.
    outbox.GiveBack(std::move(*fourth));
    EXPECT_FALSE(outbox.AllHanded());
    // Id 2 is message 1, the only one removed; id 99 matches nothing stored and changes nothing.
    outbox.Acknowledged(2);
    outbox.Acknowledged(99);  // a status's: never stored
    EXPECT_EQ(outbox.size(), 4u);
    // Commits the acknowledgement so the reopened store no longer holds message 1.
    store->Commit();
  }
  std::unique_ptr<Store> store = OpenStore(folder);
  StoredOutbox outbox(*store, 100, 1 << 20, 1h);
  EXPECT_EQ(outbox.size(), 4u);
  const std::vector<json> again = TakeAll(*store, outbox);
  EXPECT_EQ(Numbers(again), (std::vector<int>{0, 2, 3, 4}));
  const bool marked[] = {true, true, false, false};
  // Messages 0 and 2 were handed over without acknowledgement, so they may have reached the broker
  // already; 3 was given back and 4 never taken.
  for (std::size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].value("possible_repeat", false), marked[i]) << i;
  EXPECT_TRUE(outbox.AllHanded());
  for (int id = 1; id <= 4; ++id) outbox.Acknowledged(id);
  EXPECT_EQ(outbox.size(), 0u);
  EXPECT_FALSE(store->OldestMessage());
}

TEST(StoreHistory, GivesATagsReadingsInTheirRangeOldestFirst) {
  const TempFolder folder;
  std::unique_ptr<Store> store = OpenStore(folder);
  const HistoryPoint error{kNoon + 1s, std::nullopt, "no-answer"};
  store->Record("speed", HistoryPoint{kNoon + 2s, 1500.5, ""});
  store->Record("speed", error);
  // Recorded out of time order on purpose: History must sort by time, not by insertion.
  store->Record("speed", HistoryPoint{kNoon, 1400, ""});
  store->Record("total", HistoryPoint{kNoon, 7, ""});
  store->Commit();
  EXPECT_EQ(store->History("speed", kNoon, kNoon + 2s, 100),
            (std::vector<HistoryPoint>{{kNoon, 1400, ""}, error, {kNoon + 2s, 1500.5, ""}}));
  // A range of one instant still returns the point at it, so both ends are inclusive.
  EXPECT_EQ(store->History("speed", kNoon + 1s, kNoon + 1s, 100), std::vector<HistoryPoint>{error}) << "both ends in";
  EXPECT_EQ(store->History("speed", kNoon, kNoon + 2s, 1).size(), 1u);
  EXPECT_TRUE(store->History("nothing", kNoon, kNoon + 2s, 100).empty());
  // A failed reading has an empty value field and its error text in the third column; times carry
  // milliseconds.
  EXPECT_EQ(HistoryCsv(store->History("speed", kNoon, kNoon + 2s, 100)),
            "ts,value,error\n2026-12-11T12:00:00.000Z,1400,\n2026-12-11T12:00:01.000Z,,no-answer\n"
            "2026-12-11T12:00:02.000Z,1500.5,\n");
  EXPECT_EQ(HistoryPointJson(error), json::parse(R"(["2026-12-11T12:00:01.000Z",null,"no-answer"])"));
}

// The tags with readings, for "did you mean" when one is mistyped.
TEST(StoreHistory, NamesTheTagsItHasReadingsOf) {
  const TempFolder folder;
  std::unique_ptr<Store> store = OpenStore(folder);
  EXPECT_TRUE(store->HistoryTags().empty());
  store->Record("total", HistoryPoint{kNoon, 7, ""});
  store->Record("speed", HistoryPoint{kNoon, 1400, ""});
  store->Commit();
  // Recorded "total" first yet listed second: names come back in alphabetical order, one per tag.
  EXPECT_EQ(store->HistoryTags(), (std::vector<std::string>{"speed", "total"}));
}

// The problem of opening the store for reading, as a user other than its
// owner meets it (nobody, where the tests run as root).
std::string ProblemOfAnotherUser(const std::string& folder) {
  int link[2];
  if (pipe(link) != 0) return "(no pipe)";
  // A child process is needed because dropping to another user cannot be undone within the test
  // process.
  const pid_t child = fork();
  if (child == 0) {
    close(link[0]);
    constexpr uid_t kNobody = 65534;
    // The group is changed before the user, since once no longer root the process could not change
    // its group. Exit 126 leaves the pipe empty, which the parent sees as an empty problem.
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(126);
    std::string problem;
    // A store that opens when it should not sends "(opened)" so the parent's substring check fails
    // visibly.
    if (Store::Open(folder, Store::Access::kReadOnly, &problem)) problem = "(opened)";
    const ssize_t written = write(link[1], problem.data(), problem.size());
    _exit(written == static_cast<ssize_t>(problem.size()) ? 0 : 1);
  }
  // The parent closes its write end so its read loop meets end-of-file once the child exits.
  close(link[1]);
  std::string problem;
  char buffer[512];
  for (ssize_t got; (got = read(link[0], buffer, sizeof buffer)) > 0;) problem.append(buffer, static_cast<std::size_t>(got));
  close(link[0]);
  // Reaps the child so no zombie is left behind.
  waitpid(child, nullptr, 0);
  return problem;
}

// A user without the rights to the store is told which rights they lack,
// on what, and whose it is.
TEST(StoreRights, AUserWithoutThemIsToldWhichRightsTheyLack) {
  struct Case {
    const char* what;
    std::filesystem::perms folderMode;
    std::filesystem::perms fileMode;
    std::string lacking;  // and on what, from the folder
  };
  using std::filesystem::perms;
  const Case cases[] = {
      {"a file only its owner reads", perms::owner_all | perms::others_read | perms::others_exec,
       perms::owner_read | perms::owner_write, "lacks read permission on {folder}/state/gateway.db"},
      {"a folder only its owner enters", perms::owner_all, perms::owner_read | perms::others_read,
       "lacks search (x) permission on {folder}/state"},
  };
  // Only root can switch to the unprivileged user, so other users skip the test rather than fail
  // it.
  if (geteuid() != 0) GTEST_SKIP() << "another user's rights are met as root, which can become nobody";
  for (const Case& c : cases) {
    const TempFolder folder;
    // Lets others traverse the temporary folder, so each case's refusal comes from the state
    // folder or file and not from above them.
    std::filesystem::permissions(folder.path(), perms::others_exec, std::filesystem::perm_options::add);
    {
      std::string problem;
      // A read-write open makes the "state" folder and the database file the modes below are
      // applied to; the inner scope closes the store first.
      const std::unique_ptr<Store> store = Store::Open(folder / "state", Store::Access::kReadWrite, &problem);
      ASSERT_TRUE(store) << problem;
      store->Record("speed", HistoryPoint{kNoon, 1400, ""});
      store->Commit();
    }
    std::filesystem::permissions(folder / "state/gateway.db", c.fileMode);
    std::filesystem::permissions(folder / "state", c.folderMode);
    std::string lacking = c.lacking;
    // Eight is the length of "{folder}", which is replaced by this case's real path.
    lacking.replace(lacking.find("{folder}"), 8, folder.path());
    const std::string problem = ProblemOfAnotherUser(folder / "state");
    EXPECT_NE(problem.find(lacking), std::string::npos) << c.what << ": " << problem;
    EXPECT_NE(problem.find("(owner "), std::string::npos) << c.what << ": " << problem;
    // Restores the owner's full rights on the state folder before the next case.
    std::filesystem::permissions(folder / "state", perms::owner_all);
  }
}

TEST(StoreHistory, JoinsATagsReadingsAcrossRunsAndKeepsOnePerMillisecond) {
  const TempFolder folder;
  // The temporary store is destroyed at the end of this statement, which commits its reading
  // without an explicit Commit.
  OpenStore(folder)->Record("speed", HistoryPoint{kNoon, 1400, ""});
  {
    std::unique_ptr<Store> store = OpenStore(folder);
    store->Record("feed", HistoryPoint{kNoon, 3, ""});
    store->Record("speed", HistoryPoint{kNoon + 1s, 1450, ""});
    // Same millisecond as the reading above it: only this later one is expected to survive.
    store->Record("speed", HistoryPoint{kNoon + 1s, std::nullopt, "no-answer"});
  }
  std::unique_ptr<Store> store = OpenStore(folder);
  EXPECT_EQ(store->History("speed", kNoon, kNoon + 1s, 100),
            (std::vector<HistoryPoint>{{kNoon, 1400, ""}, {kNoon + 1s, std::nullopt, "no-answer"}}))
      << "the first run's reading and the later of two in one millisecond";
  EXPECT_EQ(store->History("feed", kNoon, kNoon + 1s, 100), (std::vector<HistoryPoint>{{kNoon, 3, ""}}));
  // Keeping one reading per millisecond must not be reported as a problem.
  EXPECT_TRUE(store->problem().empty()) << store->problem();
}

TEST(StoreHistory, IsTrimmedByAgeAndBySize) {
  const TempFolder folder;
  std::unique_ptr<Store> store = OpenStore(folder);
  const std::string padding(200, 'x');  // an error text, to fill pages quickly
  // 6000 readings, one a minute, each carrying 200 bytes of error text so the database grows
  // quickly.
  for (int minute = 0; minute < 6000; ++minute) {
    store->Record("speed", HistoryPoint{kNoon + minute * 1min, std::nullopt, padding});
  }
  store->Commit();
  // A size bound of 0 trims nothing by size here; the age bound drops minutes 0 to 999, leaving
  // 1000 to 5999, which is 5000 readings.
  store->TrimHistory(kNoon + 1000min, 0);
  store->Commit();
  std::vector<HistoryPoint> left = store->History("speed", kNoon, kNoon + 6000min, 10000);
  ASSERT_EQ(left.size(), 5000u) << "older than the bound of age";
  EXPECT_EQ(left.front().at, kNoon + 1000min);

  // Noon as the age bound trims nothing by age; the 512 KiB bound is below the roughly 1 MB of
  // error text alone, so the oldest readings go.
  store->TrimHistory(kNoon, 512 * 1024);
  store->Commit();
  left = store->History("speed", kNoon, kNoon + 6000min, 10000);
  EXPECT_LT(left.size(), 5000u) << "nothing trimmed for size";
  EXPECT_GT(left.size(), 500u) << "trimmed far below the bound";
  EXPECT_EQ(left.back().at, kNoon + 5999min) << "the newest went";
  EXPECT_TRUE(store->problem().empty()) << store->problem();
}

TEST(StoreOpening, SaysWhyAFileOrFolderCannotBeUsed) {
  const TempFolder folder;
  // Eight kilobytes of 'z' give SQLite a file that exists but is not a database, for both kinds of
  // access.
  std::ofstream(folder / "gateway.db") << std::string(8192, 'z');
  std::ofstream(folder / "plain-file") << "not a folder";
  struct Case {
    std::string folder;
    Store::Access access;
    std::string said;
  };
  const Case cases[] = {
      {folder.path(), Store::Access::kReadWrite, "file is not a database"},
      {folder.path(), Store::Access::kReadOnly, "file is not a database"},
      {folder / "plain-file/state", Store::Access::kReadWrite, "cannot be made"},
      {folder / "never-made", Store::Access::kReadOnly, "unable to open"},
  };
  for (const Case& c : cases) {
    std::string problem;
    EXPECT_FALSE(Store::Open(c.folder, c.access, &problem)) << c.folder;
    EXPECT_NE(problem.find(c.said), std::string::npos) << problem;
  }
}

TEST(StoreSequence, GoesOnFromWhereTheLastRunLeftIt) {
  const TempFolder folder;
  // Each OpenStore here is a separate run; a fact never set reads as nullopt rather than zero.
  EXPECT_EQ(OpenStore(folder)->Fact("sequence"), std::nullopt);
  OpenStore(folder)->SetFact("sequence", 41);
  OpenStore(folder)->SetFact("bdseq", 7);
  EXPECT_EQ(OpenStore(folder)->Fact("sequence"), 41u) << "committed when the store closed";
  EXPECT_EQ(OpenStore(folder)->Fact("bdseq"), 7u) << "each fact by its name";
}

TEST(HistoryTimes, AreReadAsTheGatewayWritesThem) {
  struct Case {
    const char* text;
    std::optional<const char*> read;  // as IsoUtc writes it; nullopt: refused
  };
  // Accepted: a date alone, to the minute, to the second, or to the millisecond, in UTC with an
  // optional "Z". Refused: 29 February of a non-leap year, hour 24, a space for "T", an offset,
  // and text that is no date.
  const Case cases[] = {
      {"2026-12-11T08:32:26.123Z", "2026-12-11T08:32:26.123Z"},
      {"2026-12-11T08:32:26Z", "2026-12-11T08:32:26.000Z"},
      {"2026-12-11T08:32", "2026-12-11T08:32:00.000Z"},
      {"2026-12-11", "2026-12-11T00:00:00.000Z"},
      {"2024-02-29T23:59:59.999Z", "2024-02-29T23:59:59.999Z"},
      {"2026-02-29", std::nullopt},
      {"2026-12-11T24:00", std::nullopt},
      {"2026-12-11 08:32", std::nullopt},
      {"2026-12-11T08:32:26+01:00", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<SystemClock::time_point> at = ReadIsoUtc(c.text);
    ASSERT_EQ(at.has_value(), c.read.has_value()) << c.text;
    if (at) {
      // Each accepted text must read back in the full form the gateway writes, so parsing and
      // writing agree.
      EXPECT_EQ(helpers::IsoUtc(*at), *c.read) << c.text;
    }
  }
  std::string error;
  EXPECT_FALSE(ReadHistoryRange("2026-12-11T09:00Z", "2026-12-11T08:00Z", &error));
  EXPECT_EQ(error, "the range ends before it begins");
  // An empty start means one hour before the end.
  const std::optional<HistoryRange> hour = ReadHistoryRange("", "2026-12-11T09:00Z", &error);
  ASSERT_TRUE(hour);
  EXPECT_EQ(hour->to - hour->from, 1h) << "an hour unless told";
}

}  // namespace

namespace {

TEST(StoreJob, NamesItsStateFolderBesideTheJobUnlessTold) {
  struct Case {
    const char* job;
    const char* folder;
    const char* state;
  };
  const Case cases[] = {
      {"/etc/torva/cell1.toml", "", "/etc/torva/cell1.state"},
      {"cell1.toml", "", "cell1.state"},
      {"/etc/torva/cell1.toml", "state/cell1", "/etc/torva/state/cell1"},
      {"/etc/torva/cell1.toml", "/var/lib/torva/cell1", "/var/lib/torva/cell1"},
  };
  // No folder given: the job's path with ".toml" replaced by ".state". A relative folder is taken
  // from the job's directory; an absolute one is used as it stands.
  for (const Case& c : cases) EXPECT_EQ(gateway::StateFolderOf(c.job, c.folder), c.state) << c.job << " " << c.folder;
}

TEST(StoreJob, TakesItsKeysWithinTheirRanges) {
  const std::string line = "[line]\nname = \"cell1\"\n";
  const std::string group = "[[group]]\n[[group.tag]]\nname = \"speed\"\naddress = \"010120\"\n";
  const gateway::Job job = gateway::ReadJobText(
      line + "[publish]\nbuffer_age_s = 3600\n[store]\nfolder = \"/var/lib/torva\"\nhistory_days = 7\nhistory_mb = 512\n"
             "commit_ms = 20\n" + group,
      "job.toml");
  EXPECT_EQ(job.publish.bufferAgeS, 3600);
  EXPECT_EQ(job.store.folder, "/var/lib/torva");
  EXPECT_EQ(job.store.historyDays, 7);
  EXPECT_EQ(job.store.historyMb, 512);
  EXPECT_EQ(job.store.commitMs, 20);
  EXPECT_EQ(gateway::ReadJobText(line + group, "job.toml").store.historyMb, 2048) << "bounded unless told";
  const std::pair<const char*, const char*> refused[] = {
      {"[store]\nhistory_days = 0\n", "job.toml:4:16: history_days = 0 is outside 1 to 3650"},
      {"[store]\nhistory_mb = -1\n", "job.toml:4:14: history_mb = -1 is outside 0 to 1048576"},
      {"[store]\nhistory = 1\n",
       "job.toml:4:11: unknown key \"history\" (known here: folder, history_days, history_mb, commit_ms)"},
      {"[store]\ncommit_ms = 1001\n", "job.toml:4:13: commit_ms = 1001 is outside 0 to 1000"},
      {"[publish]\nbuffer_age_s = 59\n", "job.toml:4:16: buffer_age_s = 59 is outside 60 to 315360000"},
  };
  for (const auto& [text, said] : refused) {
    try {
      gateway::ReadJobText(line + text + group, "job.toml");
      ADD_FAILURE() << text << " was taken";
    } catch (const gateway::JobError& error) {
      EXPECT_EQ(std::string(error.what()), said);
    }
  }
}

}  // namespace
