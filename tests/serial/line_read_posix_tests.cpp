// One meaning of a wait for bytes (serial/line_read.h), whichever reader
// waits: a pseudo-terminal's master, a serial line opened raw, and one
// opened to listen, each on a pseudo-terminal pair.
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "serial/line_read.h"
#include "serial/pseudo_terminal.h"
#include "serial/serial_line.h"

namespace {

// Eight data bits, no parity, one stop bit. The settings' own rate is 0, and each reader is given
// kRate apart.
constexpr LineSettings kEightNoneOne{0, 8, 0, 0};
constexpr std::uint32_t kRate = 19200;
// Keeps the quiet-line test quick, since it must run out the whole wait.
constexpr int kShortWaitMs = 50;
// Long enough that bytes or a hang-up reach the reader on a slow machine, where these tests expect
// something other than nothing-yet.
constexpr int kGenerousWaitMs = 5000;
constexpr std::uint32_t kWriteStallMs = 2000;

using ReadFn = std::function<int(std::uint8_t*, std::size_t, int)>;

// A reader on one side of the pair; the other side's descriptor writes to
// it, and closing it hangs the line up.
struct Reader {
  ReadFn read;  // empty when the reader could not be opened
  // Points into the fixture's pair, so the -1 that HangUp writes is seen by the pair TearDown
  // closes.
  int* otherSide = nullptr;
};

struct ReaderCase {
  const char* name;
  // Fills `line` for the SerialLine readers and returns the reader. Its lambdas capture the
  // fixture's pair and line by reference, so they hold only while the fixture lives.
  std::function<Reader(pseudo_terminal::Pair&, std::unique_ptr<SerialLine>&)> open;
};

const ReaderCase kReaders[] = {
    {"PseudoTerminalMaster",
     [](pseudo_terminal::Pair& pty, std::unique_ptr<SerialLine>&) {
       // The master's reader gets what is written to the slave.
       return Reader{[&pty](std::uint8_t* buffer, std::size_t capacity, int timeoutMs) {
                       return pseudo_terminal::ReadArrived(pty.master, buffer, capacity, timeoutMs);
                     },
                     &pty.slave};
     }},
    {"SerialLineOpenedRaw",
     [](pseudo_terminal::Pair& pty, std::unique_ptr<SerialLine>& line) {
       // The raw reader sits on the slave path, so the master is its other side.
       line = SerialLine::OpenRaw(pty.path, kEightNoneOne, kRate, kWriteStallMs);
       if (!line) return Reader{};
       return Reader{[&line](std::uint8_t* buffer, std::size_t capacity, int timeoutMs) {
                       return line->Read(buffer, capacity, timeoutMs);
                     },
                     &pty.master};
     }},
    {"SerialLineListening",
     [](pseudo_terminal::Pair& pty, std::unique_ptr<SerialLine>& line) {
       line = SerialLine::OpenToListen(pty.path);
       // Listening needs a second step to set the framing. If either step fails, the empty Reader
       // is reported by SetUp.
       if (!line || !line->ListenAt(kEightNoneOne, kRate)) return Reader{};
       return Reader{[&line](std::uint8_t* buffer, std::size_t capacity, int timeoutMs) {
                       return line->Read(buffer, capacity, timeoutMs);
                     },
                     &pty.master};
     }},
};

class LineRead : public testing::TestWithParam<ReaderCase> {
 protected:
  // A fresh pair for each test. An ASSERT failing here stops the test before its body runs.
  void SetUp() override {
    ASSERT_TRUE(pseudo_terminal::OpenRaw(pty_));
    reader_ = GetParam().open(pty_, line_);
    ASSERT_TRUE(reader_.read) << "the reader could not be opened";
  }
  // The line is closed first, while the pair it was opened on still exists.
  void TearDown() override {
    line_.reset();
    pseudo_terminal::Close(pty_);
  }
  void HangUp() {
    close(*reader_.otherSide);
    *reader_.otherSide = -1;
  }

  pseudo_terminal::Pair pty_;
  std::unique_ptr<SerialLine> line_;
  Reader reader_;
};

// An open but quiet line answers kLineNothingYet, not 0 and not kLineGone.
TEST_P(LineRead, NothingWithinTheWaitIsNothingYet) {
  std::uint8_t buffer[8];
  EXPECT_EQ(reader_.read(buffer, sizeof buffer, kShortWaitMs), kLineNothingYet);
}

TEST_P(LineRead, WhatArrivedIsReadAndCounted) {
  // Holds a NUL and the XON and XOFF characters, 0x11 and 0x13, which must arrive as data and not
  // be taken as flow control.
  const std::vector<std::uint8_t> sent{0x02, 0x2F, 0x00, 0x11, 0x13};
  ASSERT_EQ(write(*reader_.otherSide, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  std::vector<std::uint8_t> received;
  std::uint8_t buffer[8];
  // Loops because a reader may hand the bytes over in pieces. A timeout or hang-up gives no
  // positive count and fails with the count gathered so far.
  while (received.size() < sent.size()) {
    const int got = reader_.read(buffer, sizeof buffer, kGenerousWaitMs);
    ASSERT_GT(got, 0) << "after " << received.size() << " bytes";
    received.insert(received.end(), buffer, buffer + got);
  }
  EXPECT_EQ(received, sent);
}

TEST_P(LineRead, AHungUpLineIsGoneNotQuiet) {
  // Closing the other side hangs up, and the read must say so rather than wait out the time and
  // answer kLineNothingYet.
  HangUp();
  std::uint8_t buffer[8];
  EXPECT_EQ(reader_.read(buffer, sizeof buffer, kGenerousWaitMs), kLineGone);
}

// Each reader case runs all three tests, and its name field becomes the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Readers, LineRead, testing::ValuesIn(kReaders),
                         [](const testing::TestParamInfo<ReaderCase>& info) { return info.param.name; });

}  // namespace
