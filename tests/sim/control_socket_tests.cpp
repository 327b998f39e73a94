// A simulator serving a pseudo-terminal, steered through its control socket
// while the test, playing the driver, reads from it: values change between
// replies and never within one, a silenced machine stops answering and
// answers again when revived, faults apply and clear; the socket's own life
// (a stale one taken over, one in use refused, removed at the end).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "sim/control_channel.h"
#include "simulator_line_fixture.h"

namespace {

// The one machine that every steered command and every read in the fixture tests targets.
constexpr int kMachine = 5;

std::string FreshSocketPath() {
  static int made = 0;
  // The process id and a per-process counter make each path distinct. Any file already at that
  // path is removed first.
  const auto path = std::filesystem::temp_directory_path() /
                    ("torva-sim-control-" + std::to_string(getpid()) + "-" + std::to_string(++made) + ".sock");
  std::filesystem::remove(path);
  return path.string();
}

class SteeredLineTest : public SimulatorLineTest {
 protected:
  void SetUp() override {
    SimulatorLineTest::SetUp();
    socketPath_ = FreshSocketPath();
    std::string error;
    control_ = sim::OpenControlChannels(simulator_, {false, socketPath_}, &error);
    ASSERT_TRUE(control_) << error;
    // Channels are opened on the fixture's simulator and must be started before any command sent
    // to the socket is served.
    control_->Start();
  }

  // The replies to `commands`, sent on one connection.
  std::vector<std::string> Steer(const std::vector<std::string>& commands) {
    std::vector<std::string> replies;
    std::string error;
    // A failed send is recorded as a test failure, but whatever replies were collected are still
    // returned.
    EXPECT_TRUE(sim::SendControlLines(socketPath_, commands, &replies, &error)) << error;
    return replies;
  }

  std::string Steer(const std::string& command) {
    const std::vector<std::string> replies = Steer(std::vector<std::string>{command});
    // When the count is not one, a marker naming the count is returned, so a wrong count shows in
    // the comparison instead of an out-of-range index.
    return replies.size() == 1 ? replies[0] : "(" + std::to_string(replies.size()) + " replies)";
  }

  // The block of ten registers from `first` on.
  Bytes ReadBlock(int first) { return Exchange(sim::BlockReadRequest(kMachine, first)); }

  std::string socketPath_;
  std::unique_ptr<sim::ControlChannels> control_;
};

TEST_F(SteeredLineTest, SetValuesAndStatusAreInTheNextReply) {
  ASSERT_EQ(helpers::HexBytes(ReadBlock(120)), helpers::HexBytes(sim::ReplyFrame(kMachine, "PD", 13, 0, {})));
  ASSERT_EQ(Steer("set 5 120 1 2 3 4 5 6 7 8 9 0xFFFF"), "ok");
  ASSERT_EQ(Steer("status 5 0x10"), "ok");
  // Both changes are made before this read, so the next reply carries all ten values and the
  // status 0x10. 0xFFFF checks the top of the range.
  EXPECT_EQ(helpers::HexBytes(ReadBlock(120)),
            helpers::HexBytes(sim::ReplyFrame(kMachine, "PD", 13, 0x10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFFFF})));
}

TEST_F(SteeredLineTest, ASilencedMachineAnswersAgainWhenRevived) {
  const Bytes healthy = sim::ReplyFrame(kMachine, "PD", 1, 0, {});
  ASSERT_EQ(helpers::HexBytes(ReadBlock(0)), helpers::HexBytes(healthy));
  ASSERT_EQ(Steer("silence 5"), "ok");
  // Two unanswered requests in a row show the silence lasts past a single reply.
  ExpectNoReplyTo(sim::BlockReadRequest(kMachine, 0));
  ExpectNoReplyTo(sim::BlockReadRequest(kMachine, 0));
  ASSERT_EQ(Steer("revive 5"), "ok");
  EXPECT_EQ(helpers::HexBytes(ReadBlock(0)), helpers::HexBytes(healthy));
}

TEST_F(SteeredLineTest, FaultsApplyToTheNextRepliesAndClear) {
  const Bytes healthy = sim::ReplyFrame(kMachine, "PD", 1, 0, {});
  Bytes badChecksum = healthy;
  // A bad-checksum reply differs from the healthy one only in its last byte, raised by one.
  ++badChecksum.back();
  ASSERT_EQ(Steer("fault 5 bad-checksum 1"), "ok");
  EXPECT_EQ(helpers::HexBytes(ReadBlock(0)), helpers::HexBytes(badChecksum));
  EXPECT_EQ(helpers::HexBytes(ReadBlock(0)), helpers::HexBytes(healthy)) << "one reply only";

  ASSERT_EQ(Steer("fault 5 cut 10"), "ok");
  // With "cut 10" only the first ten bytes of the reply are sent.
  EXPECT_EQ(helpers::HexBytes(Exchange(sim::BlockReadRequest(kMachine, 0), 10)),
            helpers::HexBytes(Bytes(healthy.begin(), healthy.begin() + 10)));
  // Nothing more of that reply comes: the next bytes are another machine's reply.
  EXPECT_EQ(helpers::HexBytes(Exchange(sim::BlockReadRequest(kFenceMachine, 0))),
            helpers::HexBytes(sim::ReplyFrame(kFenceMachine, "PD", 1, 0, {})));

  ASSERT_EQ(Steer("clear 5"), "ok");
  EXPECT_EQ(helpers::HexBytes(ReadBlock(0)), helpers::HexBytes(healthy));
}

// The driver reads the block again and again while the test sets all ten of
// its registers to one value and then another: each reply holds ten equal words.
TEST_F(SteeredLineTest, AReplyNeverCarriesHalfOfASet) {
  std::atomic<bool> reading{true};
  std::atomic<int> sets{0};
  std::thread steering([&] {
    // The steering thread writes all ten registers in each set, alternating 1 and 2 through sets %
    // 2. It stops once reading turns false or a command is refused.
    while (reading) {
      const int value = 1 + sets % 2;
      std::string values;
      for (int i = 0; i < 10; ++i) values += " " + std::to_string(value);
      if (Steer("set 5 120" + values) != "ok") return;
      ++sets;
    }
  });
  std::set<std::uint16_t> seen;
  // The loop stops at the first failure. seen not being empty shows that replies were parsed, and
  // sets above zero shows the values did change while reading went on.
  for (int read = 0; read < 2000 && !HasFailure(); ++read) {
    const std::optional<sim::ParsedReply> reply = sim::ParseReply(ReadBlock(120));
    ASSERT_TRUE(reply);
    for (int i = 1; i < 10; ++i) ASSERT_EQ(reply->words[i], reply->words[0]) << "read " << read << ", word " << i;
    seen.insert(reply->words[0]);
  }
  // reading is cleared before join so the steering loop can end.
  reading = false;
  steering.join();
  EXPECT_GT(sets, 0);
  EXPECT_FALSE(seen.empty());
}

TEST_F(SteeredLineTest, OneConnectionCarriesSeveralCommandsAndItsOwnReplyForm) {
  const std::vector<std::string> replies = Steer({"json on", "", "set 5 120 7", "show 5 120", "json off", "sett"});
  // The blank command gets no reply, so six lines yield five replies and replies[2] answers "show
  // 5 120". The json setting lasts only for this connection.
  ASSERT_EQ(replies.size(), 5u) << "the blank line has no reply";
  EXPECT_EQ(replies[0], R"({"ok":true})");
  EXPECT_EQ(nlohmann::json::parse(replies[2])["registers"]["120"], 7);
  EXPECT_EQ(replies[3], "ok");
  EXPECT_EQ(replies[4].rfind("error: unknown command 'sett'", 0), 0u) << replies[4];
  EXPECT_EQ(Steer("show 5 120"), "ok machine 05 registers: 0120=7") << "a new connection starts with text";
}

TEST_F(SteeredLineTest, TheSocketGoesWithTheChannels) {
  ASSERT_TRUE(std::filesystem::exists(socketPath_));
  // Destroying the channels removes the socket file. A later send fails with a message naming the
  // path and the option to check.
  control_.reset();
  EXPECT_FALSE(std::filesystem::exists(socketPath_));
  std::vector<std::string> replies;
  std::string error;
  EXPECT_FALSE(sim::SendControlLines(socketPath_, {"show"}, &replies, &error));
  EXPECT_EQ(error.rfind("cannot reach the simulator's control socket " + socketPath_, 0), 0u) << error;
  EXPECT_NE(error.find("check that torva-sim runs with --control-socket " + socketPath_), std::string::npos) << error;
}

TEST_F(SteeredLineTest, ASocketInUseIsRefusedToASecondSimulator) {
  sim::Simulator other;
  std::string error;
  // The refusal must leave the first simulator's socket serving.
  EXPECT_FALSE(sim::OpenControlChannels(other, {false, socketPath_}, &error));
  EXPECT_EQ(error, "another simulator takes commands on " + socketPath_);
  EXPECT_EQ(Steer("show 5 0"), "ok machine 05 registers: 0000=0") << "the first still serves";
}

TEST(ControlSocket, AStaleSocketIsTakenOverAndAnyOtherFileRefused) {
  const std::string path = FreshSocketPath();
  // A socket left behind by a simulator that ended without removing it.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // At most sun_path's size minus one bytes are copied, and the address was zeroed, so the path
  // stays NUL-terminated.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  const int leftOver = socket(AF_UNIX, SOCK_STREAM, 0);
  // Binding and then closing without unlinking leaves a socket file that nothing listens on, which
  // OpenControlChannels takes over.
  ASSERT_EQ(bind(leftOver, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  close(leftOver);
  ASSERT_TRUE(std::filesystem::exists(path));

  sim::Simulator simulator;
  std::string error;
  auto control = sim::OpenControlChannels(simulator, {false, path}, &error);
  ASSERT_TRUE(control) << error;
  control->Start();
  std::vector<std::string> replies;
  ASSERT_TRUE(sim::SendControlLines(path, {"status 1 9"}, &replies, &error)) << error;
  EXPECT_EQ(replies, std::vector<std::string>{"ok"});
  EXPECT_EQ(simulator.Status(1), 9);
  control.reset();

  std::ofstream(path) << "not a socket\n";
  // A regular file at the path is refused and not deleted, so it is removed here by hand.
  EXPECT_FALSE(sim::OpenControlChannels(simulator, {false, path}, &error));
  EXPECT_EQ(error, "cannot make the control socket " + path + ": the path exists and is not a socket");
  EXPECT_TRUE(std::filesystem::exists(path)) << "a file that is not a socket is left alone";
  std::filesystem::remove(path);

  // 205 bytes of path is past sun_path's limit of 107 plus the terminator.
  EXPECT_FALSE(sim::OpenControlChannels(simulator, {false, "/tmp/" + std::string(200, 'x')}, &error));
  EXPECT_NE(error.find("is empty or longer than 107 bytes"), std::string::npos) << error;
}

}  // namespace
