// The machine-side frame codec against frames written out byte by byte: the
// simulator, the fuzz checks and these suites all build and read frames with
// it, so its layout and checksum are pinned here on their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers/line_text.h"
#include "sim/wire_frame.h"

namespace {

// `name` becomes the test's name through the lambda below. `bytes` is the frame spelled as
// HexBytes prints it.
struct BuiltFrame {
  const char* name;
  sim::FrameBytes frame;
  const char* bytes;
};

class WireFrameBuilding : public testing::TestWithParam<BuiltFrame> {};

TEST_P(WireFrameBuilding, LaysOutEveryByte) {
  // The whole frame is compared as text, so one wrong byte anywhere fails with both spellings
  // shown.
  EXPECT_EQ(helpers::HexBytes(GetParam().frame), GetParam().bytes);
}

// Ten ones fill every value word of a frame.
const std::vector<std::uint16_t> kTenOnes(10, 1);

INSTANTIATE_TEST_SUITE_P(
    Frames, WireFrameBuilding,
    testing::Values(
        BuiltFrame{"BlockRead", sim::BlockReadRequest(5, 120),
                   "02 2F 00 05 00 50 44 44 52 00 00 0D 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                   "00 00 00 00 00 00 00 6B"},
        BuiltFrame{"RegisterList", sim::RegisterListRequest(3, 300, 2),
                   "02 2F 00 03 00 4C 53 52 57 00 00 00 00 00 00 2C 01 2D 01 00 00 00 00 00 00 00 00 00 "
                   "00 00 00 00 00 00 00 D5"},
        BuiltFrame{"Values", sim::ValuesRequest(3, {500, 0xBEEF}),
                   "02 2F 00 03 00 50 53 52 57 00 00 00 00 00 00 F4 01 EF BE 00 00 00 00 00 00 00 00 00 "
                   "00 00 00 00 00 00 00 20"},
        BuiltFrame{"BlockReadReply", sim::ReplyFrame(5, "PD", 13, 0x1234, {0xA000, 0xA001}),
                   "02 4F 00 05 00 50 44 44 52 00 00 0D 00 34 12 00 A0 01 A0 00 00 00 00 00 00 00 00 00 "
                   "00 00 00 00 00 00 00 12"},
        // The sum runs far past 255: only its low byte is sent.
        BuiltFrame{"ValuesReplyWhoseSumWraps", sim::ReplyFrame(260, "PS", 0, 0xFFFF, kTenOnes),
                   "02 4F 00 04 01 50 53 44 52 00 00 00 00 FF FF 01 00 01 00 01 00 01 00 01 00 01 00 01 "
                   "00 01 00 01 00 01 00 95"}),
    [](const auto& info) { return std::string(info.param.name); });

// ParseReply gives back the second code "DR" too, although ReplyFrame was given only "PD".
TEST(WireFrameParsing, ReadsEveryFieldOfAReplyWhoseChecksumHolds) {
  const sim::FrameBytes frame = sim::ReplyFrame(5, "PD", 13, 0x1234, {0xA000, 0xA001});
  const auto reply = sim::ParseReply(frame);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->machine, 5);
  EXPECT_EQ(std::string(reply->command, 2), "PD");
  EXPECT_EQ(std::string(reply->second, 2), "DR");
  EXPECT_EQ(reply->block, 13);
  EXPECT_EQ(reply->status, 0x1234);
  EXPECT_EQ(reply->words[0], 0xA000);
  EXPECT_EQ(reply->words[1], 0xA001);
  // Words not given to ReplyFrame read 0, up to words[9].
  EXPECT_EQ(reply->words[9], 0);
}

TEST(WireFrameParsing, RefusesWhatIsNoWholeReply) {
  const sim::FrameBytes reply = sim::ReplyFrame(5, "PD", 1, 0, {7});
  sim::FrameBytes wrongSum = reply;
  // The first data byte is changed while the checksum is not, so the sum no longer holds.
  ++wrongSum[sim::kDataAt];
  const sim::FrameBytes request = sim::BlockReadRequest(5, 0);
  const sim::FrameBytes cut(reply.begin(), reply.end() - 1);
  EXPECT_FALSE(sim::ParseReply(wrongSum).has_value());
  // A request is refused because it is not a reply. The cut frame has 35 bytes and is refused as
  // well.
  EXPECT_FALSE(sim::ParseReply(request).has_value());
  EXPECT_FALSE(sim::ParseReply(cut).has_value());
  sim::Reseal(wrongSum);
  ASSERT_TRUE(sim::ParseReply(wrongSum).has_value()) << "resealed";
  // After Reseal the changed byte stands, so the first word reads 7 + 1 = 8.
  EXPECT_EQ(sim::ParseReply(wrongSum)->words[0], 8);
}

}  // namespace
