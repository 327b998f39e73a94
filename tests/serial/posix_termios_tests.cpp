// The termios encoding of every framing, including those a pseudo-terminal
// accepts without meaning anything by them.
#include <gtest/gtest.h>

#include "serial/posix_termios.h"

namespace {

using namespace serial_platform;

// Flags of c_cflag that no line-setting code may disturb.
constexpr tcflag_t kUnrelatedFlags = CREAD | CLOCAL | HUPCL | CRTSCTS;

// Each size is encoded over two starting words, one crowded with unrelated flags and CS8 and one
// bare CS5. An encoding that leaves CSIZE bits behind, or touches others, fails.
TEST(PosixTermios, DataBitsFiveToEightRoundTrip) {
  // Indexed by bits - 5: 5 bits give CS5, 8 give CS8.
  const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  for (std::uint8_t bits = 5; bits <= 8; ++bits) {
    for (tcflag_t before : {kUnrelatedFlags | CS8 | PARENB | CSTOPB, tcflag_t{CS5}}) {
      tcflag_t cflag = before;
      ASSERT_TRUE(EncodeDataBits(bits, cflag)) << int{bits};
      EXPECT_EQ(cflag & CSIZE, sizes[bits - 5]) << int{bits};
      EXPECT_EQ(cflag & ~CSIZE, before & ~CSIZE) << int{bits};
      EXPECT_EQ(DataBitsOf(cflag), bits);
    }
  }
}

TEST(PosixTermios, EachParityCodeSetsItsFlagsAndClearsTheOthers) {
  struct Case {
    std::uint8_t code;
    tcflag_t flags;
  };
  // Code 1 is PARENB|PARODD, odd parity, and 2 is PARENB alone, even. 3 adds CMSPAR to odd, which
  // termios reads as mark, and 4 adds it to even, space.
  const Case cases[] = {
      {0, 0},
      {1, PARENB | PARODD},
      {2, PARENB},
      {3, PARENB | CMSPAR | PARODD},
      {4, PARENB | CMSPAR},
  };
  constexpr tcflag_t kParityFlags = PARENB | PARODD | CMSPAR;
  for (const Case& c : cases) {
    // The first word has every parity flag set, so code 0 must clear all three.
    for (tcflag_t before : {kUnrelatedFlags | CS7 | kParityFlags, tcflag_t{CS8 | CSTOPB}}) {
      tcflag_t cflag = before;
      ASSERT_TRUE(EncodeParity(c.code, cflag)) << int{c.code};
      EXPECT_EQ(cflag & kParityFlags, c.flags) << "parity " << int{c.code};
      EXPECT_EQ(cflag & ~kParityFlags, before & ~kParityFlags) << int{c.code};
      EXPECT_EQ(ParityOf(cflag), c.code);
    }
  }
}

TEST(PosixTermios, OneStopBitClearsCstopbAndOneAndAHalfOrTwoSetIt) {
  struct Case {
    std::uint8_t code;
    bool cstopb;
    std::uint8_t readBack;
  };
  // Code 1, one and a half stop bits, has no termios form of its own. It sets CSTOPB like code 2
  // and so reads back as 2.
  const Case cases[] = {{0, false, 0}, {1, true, 2}, {2, true, 2}};
  for (const Case& c : cases) {
    for (tcflag_t before : {kUnrelatedFlags | CS8 | CSTOPB, tcflag_t{CS5 | PARENB}}) {
      tcflag_t cflag = before;
      ASSERT_TRUE(EncodeStopBits(c.code, cflag)) << int{c.code};
      EXPECT_EQ((cflag & CSTOPB) != 0, c.cstopb) << "stop bits " << int{c.code};
      EXPECT_EQ(cflag & ~CSTOPB, before & ~CSTOPB);
      EXPECT_EQ(StopBitsOf(cflag), c.readBack);
    }
  }
}

TEST(PosixTermios, CodesTermiosCannotExpressAreRefusedAndChangeNothing) {
  constexpr tcflag_t kBefore = kUnrelatedFlags | CS7 | PARENB | PARODD | CSTOPB;
  // 4 and 9 lie just outside the 5 to 8 that termios sizes cover, parity 5 is just past the last
  // code, and stop bits 3 is just past two. A refused code must leave the word exactly as it was.
  for (std::uint8_t bits : {0, 1, 4, 9, 16, 255}) {
    tcflag_t cflag = kBefore;
    EXPECT_FALSE(EncodeDataBits(bits, cflag)) << "data bits " << int{bits};
    EXPECT_EQ(cflag, kBefore);
  }
  for (std::uint8_t parity : {5, 7, 255}) {
    tcflag_t cflag = kBefore;
    EXPECT_FALSE(EncodeParity(parity, cflag)) << "parity " << int{parity};
    EXPECT_EQ(cflag, kBefore);
  }
  for (std::uint8_t stopBits : {3, 255}) {
    tcflag_t cflag = kBefore;
    EXPECT_FALSE(EncodeStopBits(stopBits, cflag)) << "stop bits " << int{stopBits};
    EXPECT_EQ(cflag, kBefore);
  }
}

TEST(PosixTermios, SoftwareFlowControlFlagsFollowEachDirectionAlone) {
  constexpr tcflag_t kFlow = IXON | IXOFF | IXANY;
  constexpr tcflag_t kOthers = ICRNL | INPCK | ISTRIP;
  struct Case {
    bool output;
    bool input;
    tcflag_t expected;
  };
  // Output decides IXON and input IXOFF, each alone.
  const Case cases[] = {{false, false, 0}, {true, false, IXON}, {false, true, IXOFF}, {true, true, IXON | IXOFF}};
  for (const Case& c : cases) {
    for (tcflag_t before : {tcflag_t{0}, kFlow}) {
      tcflag_t iflag = before | kOthers;
      EncodeSoftwareFlow(c.output, c.input, iflag);
      // IXANY survives only where output flow stays on and it was set before. From
      // IXON|IXOFF|IXANY with output only, IXOFF goes and IXON and IXANY stay.
      EXPECT_EQ(iflag & kFlow, c.expected | (c.output ? before & IXANY : 0))
          << "output " << c.output << ", input " << c.input << ", before 0x" << std::hex << before;
      // Other input flags are never touched.
      EXPECT_EQ(iflag & kOthers, kOthers);
    }
  }
}

}  // namespace
