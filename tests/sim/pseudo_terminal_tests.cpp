// The simulator's pseudo-terminal: it outlives the driver closing its port,
// and hanging it up is seen at the driver's end. A serial device served by
// path (here the slave of a pseudo-terminal pair): any rate, held
// exclusively, and served until its line goes away.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <vector>

#include "helpers/line_text.h"
#include "serial/pseudo_terminal.h"
#include "sim/simulator.h"
#include "sim/wire_frame.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kReplyWaitMs = 3000;

int OpenRaw(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd >= 0) pseudo_terminal::MakeRaw(fd);
  return fd;
}

// Reads one reply: 36 bytes, or fewer when the line ends or stays quiet.
Bytes ReadReply(int fd) {
  Bytes reply(36);
  std::size_t got = 0;
  pollfd waiting{fd, POLLIN, 0};
  while (got < reply.size() && poll(&waiting, 1, kReplyWaitMs) > 0) {
    const ssize_t n = read(fd, reply.data() + got, reply.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  reply.resize(got);
  return reply;
}

Bytes Exchange(int fd, const Bytes& request) {
  EXPECT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  return ReadReply(fd);
}

class PseudoTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto line = sim::OpenPseudoTerminal(&path_);
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(path_.rfind("/dev/pts/", 0), 0u) << path_;
    serving_.emplace(simulator_, std::move(line));
  }

  sim::Simulator simulator_;
  std::string path_;
  std::optional<sim::SimulatorThread> serving_;
};

TEST_F(PseudoTerminalTest, ServesAgainAfterTheDriverReopensItsPort) {
  const Bytes expected = sim::ReplyFrame(1, "PD", 1, 0, {});
  for (int opening = 0; opening < 3; ++opening) {
    SCOPED_TRACE(opening);
    const int fd = OpenRaw(path_);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(helpers::HexBytes(Exchange(fd, sim::BlockReadRequest(1, 0))), helpers::HexBytes(expected));
    close(fd);
  }
}

TEST_F(PseudoTerminalTest, HangingUpEndsTheLineAtTheDriversEnd) {
  const int fd = OpenRaw(path_);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(Exchange(fd, sim::BlockReadRequest(1, 0)).size(), 36u);
  serving_->HangUp();
  pollfd waiting{fd, POLLIN, 0};
  ASSERT_EQ(poll(&waiting, 1, kReplyWaitMs), 1);
  EXPECT_NE(waiting.revents & (POLLHUP | POLLERR), 0);
  std::uint8_t byte = 0;
  EXPECT_LE(read(fd, &byte, 1), 0) << "nothing more comes from a line that was hung up";
  close(fd);
}

// A pseudo-terminal pair whose slave the simulator opens by its path, as it
// opens a serial device; the test talks on the master and keeps a
// descriptor of the slave to see its settings.
class SerialDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pseudo_terminal::OpenRaw(pty_));
  }
  void TearDown() override { pseudo_terminal::Close(pty_); }

  pseudo_terminal::Pair pty_;
};

TEST_F(SerialDeviceTest, AnyRateTheDeviceTakesIsSetAndServed) {
  // None of them is in the classic table of termios speeds but 19200.
  for (const std::uint32_t baud : {19200u, 31250u, 250000u, 1000000u}) {
    SCOPED_TRACE(baud);
    sim::Simulator simulator;
    std::unique_ptr<sim::Line> line = sim::OpenSerialDevice(pty_.path, baud);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(pseudo_terminal::Rate(pty_.slave), baud);
    const sim::SimulatorThread serving(simulator, std::move(line));
    EXPECT_EQ(helpers::HexBytes(Exchange(pty_.master, sim::BlockReadRequest(1, 0))), helpers::HexBytes(sim::ReplyFrame(1, "PD", 1, 0, {})));
  }
}

TEST_F(SerialDeviceTest, TheDeviceIsHeldExclusively) {
  std::unique_ptr<sim::Line> first = sim::OpenSerialDevice(pty_.path, 19200);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(sim::OpenSerialDevice(pty_.path, 19200), nullptr) << "a second simulator, or a driver, cannot take it";
  first.reset();
  EXPECT_NE(sim::OpenSerialDevice(pty_.path, 19200), nullptr) << "free again once closed";
}

TEST_F(SerialDeviceTest, AReadWaitsItsTimeOutOrWithoutOneForTheFirstByte) {
  std::unique_ptr<sim::Line> line = sim::OpenSerialDevice(pty_.path, 19200);
  ASSERT_NE(line, nullptr);
  std::uint8_t buffer[64] = {};
  EXPECT_EQ(line->Read(buffer, sizeof buffer, 0), 0) << "nothing has come";
  EXPECT_EQ(line->Read(buffer, sizeof buffer, 30), 0);
  const Bytes request = sim::BlockReadRequest(1, 0);
  std::future<int> reading =
      std::async(std::launch::async, [&] { return line->Read(buffer, sizeof buffer, -1); });
  EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
      << "a read without a time-out returned before any byte came";
  EXPECT_EQ(write(pty_.master, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  int got = reading.get();
  ASSERT_GT(got, 0) << "a read without a time-out waits for the first byte";
  // The rest of the frame, however it was cut.
  while (got < static_cast<int>(request.size())) {
    const int more = line->Read(buffer + got, sizeof buffer - static_cast<std::size_t>(got), 1000);
    ASSERT_GT(more, 0);
    got += more;
  }
  EXPECT_EQ(helpers::HexBytes(Bytes(buffer, buffer + got)), helpers::HexBytes(request));
}

TEST_F(SerialDeviceTest, ServingGoesOnWhileTheLineIsQuietAndEndsWhenItGoesAway) {
  sim::Simulator simulator;
  std::unique_ptr<sim::Line> line = sim::OpenSerialDevice(pty_.path, 19200);
  ASSERT_NE(line, nullptr);
  std::atomic<bool> stop{false};
  std::future<void> served = std::async(std::launch::async, [&] { simulator.Serve(*line, stop); });
  // Reads that find nothing in their slice are no lost line.
  EXPECT_EQ(served.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "serving ended on a quiet line";
  EXPECT_EQ(Exchange(pty_.master, sim::BlockReadRequest(1, 0)).size(), 36u);
  close(pty_.master);
  pty_.master = -1;
  const bool ended = served.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the simulator still serves a line that hung up";
  stop = true;
  served.wait();
}

}  // namespace
