// The line monitor's rules on byte sequences with their arrival times: how
// frames are split off a stream of both directions, and how each reply is
// paired with its request; and what the counts make of the exchanges.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "monitor/line_monitor.h"
#include "monitor/monitor_statistics.h"
#include "sim/wire_frame.h"

namespace {

using tool::Exchange;
using tool::ExchangeResult;
using tool::LineClock;
using Bytes = std::vector<std::uint8_t>;

// An unanswered request becomes no-answer only once the line has gone more than this long past it.
// In the cases below, quiet at 101 ms after a request at 0 gives no-answer, while quiet at 50 ms
// gives nothing yet.
constexpr int kTimeoutMs = 100;
// Passed to the monitor with the time-out. One case shows a reply pausing 30 ms (from 10 to 40)
// within itself, which is longer than this gap, and it still stays whole.
constexpr int kQuietGapMs = 20;

// One step of a sequence: bytes arriving `atMs` after the start, or (no
// bytes) the line quiet until then.
struct Step {
  Bytes bytes;
  // Milliseconds from the clock's zero, turned into a time point by At.
  int atMs;
};

// Blocks count from 1 here. The request carries (block - 1) * 10, so block 1 gives 0 and block 3
// gives 20.
Bytes Request(int machine, int block = 1) { return sim::BlockReadRequest(machine, (block - 1) * 10); }
Bytes Reply(int machine, int block = 1) { return sim::ReplyFrame(machine, "PD", static_cast<std::uint16_t>(block), 0x0100, {}); }

// Raising the checksum byte by one always makes it differ from the sealed value, including when it
// wraps from 0xFF to 0x00.
Bytes WithBadChecksum(Bytes frame) {
  ++frame[sim::kChecksumAt];
  return frame;
}

// Resealing recomputes the checksum after the codes change, so only the codes are wrong. The cases
// expect wrong-codes, not bad-checksum.
Bytes WithCodes(Bytes frame, const char* command, const char* second) {
  sim::PutCode(frame, sim::kCommandAt, command);
  sim::PutCode(frame, sim::kSecondCodeAt, second);
  sim::Reseal(frame);
  return frame;
}

// A half-open range [from, to). Part(frame, 0, 10) and Part(frame, 10, 36) together give back a
// whole 36-byte frame.
Bytes Part(const Bytes& frame, std::size_t from, std::size_t to) { return Bytes(frame.begin() + from, frame.begin() + to); }

Bytes Joined(std::vector<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Times count from LineClock's zero, so At(30) minus At(5) is exactly 25 ms, the reply time one
// case expects.
LineClock::time_point At(int milliseconds) { return LineClock::time_point{} + std::chrono::milliseconds(milliseconds); }

struct Heard {
  std::vector<Exchange> exchanges;
  // Read from the monitor after Finish, so they include anything Finish settles.
  long long noiseBytes;
  long long cutFrames;
};

// Feeds the steps, then ends listening at the last step's time.
Heard Listen(const std::vector<Step>& steps) {
  std::vector<Exchange> exchanges;
  // Exchanges are collected in the order the monitor reports them, and the cases compare that
  // order.
  tool::LineMonitor monitor(kTimeoutMs, kQuietGapMs, [&](const Exchange& exchange) { exchanges.push_back(exchange); });
  for (const Step& step : steps) {
    if (step.bytes.empty()) {
      monitor.Quiet(At(step.atMs));
    } else {
      monitor.Receive(step.bytes, At(step.atMs));
    }
  }
  monitor.Finish(At(steps.back().atMs));
  return {exchanges, monitor.noiseBytes(), monitor.cutFrames()};
}

// "01 ok 25.0", "09 no-answer", "03 no-request": machine, result, reply time.
std::vector<std::string> Described(const std::vector<Exchange>& exchanges) {
  std::vector<std::string> texts;
  for (const Exchange& exchange : exchanges) {
    // {:02} pads the machine to two digits, so 1 gives "01". The reply time is printed only when
    // present, with one decimal. A no-answer or no-request exchange has no reply time.
    std::string text = fmt::format("{:02} {}", exchange.machine, tool::ResultName(exchange.result));
    if (exchange.replyMs) text += fmt::format(" {:.1f}", *exchange.replyMs);
    if (!exchange.note.empty()) text += " (" + exchange.note + ")";
    texts.push_back(text);
  }
  return texts;
}

struct PairingCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> exchanges;
  // Both counts default to 0, so most cases leave them out.
  long long noiseBytes = 0;
  long long cutFrames = 0;
};

// Three bytes counted as noise. One stretch of them adds 3, and two copies add 6.
const Bytes kNoise{0xFF, 0x00, 0x55};

// Take the split case: the request's last byte arrives at 5, the reply starts at 30, giving 25.0.
// A reply at 150 after a request at 0 is past the time-out. It yields two exchanges, no-answer for
// the request and no-request for the reply.
const std::vector<PairingCase> kPairingCases = {
    {"a request and its reply in one read", {{Joined({Request(1), Reply(1)}), 0}}, {"01 ok 0.0"}},
    {"a request and its reply each split across reads; the reply time runs from the request's last byte",
     {{Part(Request(1), 0, 10), 0}, {Part(Request(1), 10, 36), 5}, {Part(Reply(1), 0, 1), 30},
      {Part(Reply(1), 1, 20), 35}, {Part(Reply(1), 20, 36), 40}},
     {"01 ok 25.0"}},
    {"a start byte that ends a read, its mark in the next",
     {{Joined({Request(2), Part(Reply(2), 0, 1)}), 0}, {Part(Reply(2), 1, 36), 12}},
     {"02 ok 0.0"}},
    {"noise before a reply is counted and does not part it from its request",
     {{Request(1), 0}, {kNoise, 10}, {Reply(1), 15}},
     {"01 ok 15.0"}, 3},
    {"noise across reads is one stretch", {{Request(1), 0}, {kNoise, 5}, {kNoise, 8}, {Reply(1), 20}}, {"01 ok 20.0"}, 6},
    {"a reply without a request", {{Reply(3), 0}}, {"03 no-request"}},
    {"back-to-back requests: the first got no answer",
     {{Joined({Request(1), Request(4)}), 0}, {Reply(4), 10}},
     {"01 no-answer", "04 ok 10.0"}},
    {"a request repeated after no answer (a host's retry)",
     {{Request(9), 0}, {Request(9), 110}, {Request(9), 220}, {Request(1), 330}, {Reply(1), 340}},
     {"09 no-answer", "09 no-answer", "09 no-answer", "01 ok 10.0"}},
    {"the line quiet beyond the time-out", {{Request(9), 0}, {{}, 50}, {{}, 101}}, {"09 no-answer"}},
    {"a request still within its time-out when listening ends", {{Request(9), 0}, {{}, 50}}, {}},
    {"a reply after the time-out is no longer its request's",
     {{Request(5), 0}, {Reply(5), 150}},
     {"05 no-answer", "05 no-request"}},
    {"a reply with a wrong checksum", {{Request(2), 0}, {WithBadChecksum(Reply(2)), 10}}, {"02 bad-checksum 10.0"}},
    {"a reply with other codes", {{Request(3), 0}, {WithCodes(Reply(3), "XX", "YY"), 10}}, {"03 wrong-codes 10.0"}},
    {"a reply to a block read with a write's codes", {{Request(3), 0}, {WithCodes(Reply(3), "LS", "DR"), 10}},
     {"03 wrong-codes 10.0"}},
    {"a write's register list and its acknowledgement",
     {{sim::RegisterListRequest(4, 120, 3), 0}, {sim::ReplyFrame(4, "LS", 0, 0, {1, 1, 1}), 10}},
     {"04 ok 10.0"}},
    {"a reply cut short by the line falling quiet",
     {{Request(1), 0}, {Part(Reply(1), 0, 20), 10}, {{}, 40}, {{}, 111}},
     {"01 cut-reply 10.0 (20 of 36 bytes)"}, 0, 1},
    {"a reply cut short, then the host's retry",
     {{Request(1), 0}, {Part(Reply(1), 0, 20), 10}, {Request(1), 120}, {Reply(1), 130}},
     {"01 cut-reply 10.0 (20 of 36 bytes)", "01 ok 10.0"}, 0, 1},
    {"a reply that pauses longer than the quiet gap within itself stays whole",
     {{Request(1), 0}, {Part(Reply(1), 0, 17), 10}, {{}, 40}, {Part(Reply(1), 17, 36), 45}},
     {"01 ok 10.0"}},
    {"a request is not given up while its reply is under way",
     {{Request(1), 0}, {Part(Reply(1), 0, 30), 90}, {{}, 150}, {Part(Reply(1), 30, 36), 160}},
     {"01 ok 90.0"}},
    {"a reply naming another machine is still its request's",
     {{Request(1), 0}, {Reply(7), 10}},
     {"01 ok 10.0 (answered as machine 07)"}},
    {"a request with a wrong checksum, unanswered", {{WithBadChecksum(Request(6)), 0}, {{}, 200}},
     {"06 no-answer (request checksum wrong)"}},
};

class Pairing : public ::testing::TestWithParam<PairingCase> {};

// Every case is fed to a fresh monitor through Listen, so no state carries from one case to the
// next.
TEST_P(Pairing, ExchangesAreToldAsTheHostSeesThem) {
  const PairingCase& testCase = GetParam();
  const Heard heard = Listen(testCase.steps);
  EXPECT_EQ(Described(heard.exchanges), testCase.exchanges);
  EXPECT_EQ(heard.noiseBytes, testCase.noiseBytes);
  EXPECT_EQ(heard.cutFrames, testCase.cutFrames);
}

// googletest parameter names may hold only letters, digits and underscores. Every other character
// is dropped, so "a reply without a request" becomes "areplywithoutarequest".
INSTANTIATE_TEST_SUITE_P(Sequences, Pairing, ::testing::ValuesIn(kPairingCases),
                         [](const ::testing::TestParamInfo<PairingCase>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; ++c) {
                             // The cast to unsigned char keeps isalnum defined for bytes above
                             // 127.
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

TEST(LineMonitorBursts, EachPieceOfTheLineIsHandedOnInOrderWithItsDirection) {
  std::vector<std::string> kinds;
  // The second callback receives each stretch of the line. Here it is reduced to the kind's
  // integer value and the byte count.
  tool::LineMonitor monitor(kTimeoutMs, kQuietGapMs, [](const Exchange&) {}, [&](const tool::LineBurst& burst) {
    kinds.push_back(fmt::format("{} {}", static_cast<int>(burst.kind), burst.bytes.size()));
  });
  monitor.Receive(Joined({Request(1), kNoise, Reply(1), Part(Reply(2), 0, 5)}), At(0));
  // Quiet past the time-out turns the trailing five bytes of machine 2's reply into a cut frame.
  // Before that the burst is still open and nothing is reported for it.
  monitor.Quiet(At(kTimeoutMs + 1));
  using Kind = tool::LineBurst::Kind;
  const auto named = [](Kind kind, int size) { return fmt::format("{} {}", static_cast<int>(kind), size); };
  EXPECT_EQ(kinds, (std::vector<std::string>{named(Kind::kRequest, 36), named(Kind::kNoise, 3),
                                             named(Kind::kReply, 36), named(Kind::kCutFrame, 5)}));
}

// Nearest rank takes the value at rank ceil(share × count). For example, 0.95 of 20 values is rank
// 19, giving 19 rather than the outlying 100. Likewise 0.5 of four values is rank 2, giving 2.
TEST(ReplyTimeSpread, PercentilesAreNearestRank) {
  struct Case {
    std::vector<double> times;
    double share;
    double expected;
  };
  // Share 0 still gives the smallest value. {30, 10, 20} shows that the order of Add does not
  // matter.
  const Case cases[] = {
      {{10, 20, 30}, 0, 10},   {{10, 20, 30}, 0.5, 20}, {{10, 20, 30}, 0.95, 30}, {{30, 10, 20}, 1, 30},
      {{5}, 0.95, 5},          {{1, 2, 3, 4}, 0.5, 2},  {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 100}, 0.95, 19},
  };
  for (const Case& c : cases) {
    tool::ReplyTimeSpread spread;
    for (double time : c.times) spread.Add(time);
    EXPECT_EQ(spread.Percentile(c.share), c.expected) << "share " << c.share << " of " << c.times.size();
  }
  // With no times added, there is no percentile at all.
  EXPECT_FALSE(tool::ReplyTimeSpread().Percentile(0.5).has_value());
}

std::string FieldValue(const tool::Record& record, const std::string& name) {
  for (const tool::Field& field : record) {
    if (field.name == name) return field.value;
  }
  return "<none>";
}

TEST(MonitorStatistics, CountsPerMachineWithFaultsAsPartsOfTheReplies) {
  // Machine 1 gets replies 10, 30 and 20 ms after its requests; its fourth request, at 300, is
  // followed by machine 2's at 400, so it goes unanswered. Machine 2 is answered in 40 ms, and
  // machine 3's reply has no request, making six exchanges.
  const Heard heard = Listen({{Request(1), 0},
                              {Reply(1), 10},
                              {Request(1), 100},
                              {WithBadChecksum(Reply(1)), 130},
                              {Request(1), 200},
                              {WithCodes(Reply(1), "XX", "YY"), 220},
                              {Request(1), 300},
                              {Request(2), 400},
                              {Reply(2), 440},
                              {Reply(3), 500}});
  tool::MonitorStatistics statistics;
  for (const Exchange& exchange : heard.exchanges) statistics.Count(exchange);
  EXPECT_EQ(statistics.exchanges(), 6);
  // A faulty reply still counts among the replies, so machine 1 has 3 replies. Its times 10, 30
  // and 20 give a median of 20 and a p95 of 30.
  const std::vector<tool::Record> machines = statistics.MachineRecords();
  ASSERT_EQ(machines.size(), 3u);
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"machine", {"1", "2", "3"}},       {"requests", {"4", "1", "0"}},     {"replies", {"3", "1", "0"}},
      {"no_answer", {"1", "0", "0"}},     {"bad_checksum", {"1", "0", "0"}}, {"wrong_codes", {"1", "0", "0"}},
      {"without_request", {"0", "0", "1"}}, {"min_ms", {"10.0", "40.0", ""}}, {"median_ms", {"20.0", "40.0", ""}},
      {"p95_ms", {"30.0", "40.0", ""}},   {"max_ms", {"30.0", "40.0", ""}},
  };
  for (const auto& [name, values] : expected) {
    for (std::size_t i = 0; i < machines.size(); ++i) EXPECT_EQ(FieldValue(machines[i], name), values[i]) << name << " of " << i;
  }
  // The noise count comes from the second argument, as noise_bytes shows. Over all replies, the
  // times 10, 30, 20 and 40 give a median of 20 (rank 2 of 4) and a p95 of 40 (rank 4).
  const tool::Record summary = statistics.SummaryRecord(1.5, 3, 0);
  EXPECT_EQ(FieldValue(summary, "requests"), "5");
  EXPECT_EQ(FieldValue(summary, "replies"), "4");
  EXPECT_EQ(FieldValue(summary, "noise_bytes"), "3");
  EXPECT_EQ(FieldValue(summary, "median_ms"), "20.0");
  // "answered" counts only the ok exchanges, one each for machines 1 and 2, while the replies
  // total is 4. The first argument is the listening time in seconds.
  EXPECT_EQ(statistics.SummaryLine(1.5, 0, 0),
            "6 exchanges in 1.5 s: 5 requests, 2 answered, 1 no answer, 1 bad checksum, 1 wrong codes, 0 cut "
            "replies, 1 replies without a request, reply time min/median/p95/max 10.0/20.0/40.0/40.0 ms");
}

}  // namespace
