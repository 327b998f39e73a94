// The frames of the line as people read them, in the decoded trace of the
// simulator and the host tool.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sim {

// What the frames in `bytes` are, one text a frame: "request machine 01
// codes PD DR block 13 checksum right", "reply machine 01 codes PD DR block 13
// status 0x0101 checksum wrong (sent 4B, sums to 4A)"; bytes outside whole
// frames are counted ("3 bytes outside frames", "a cut frame, 20 of 36 bytes").
std::vector<std::string> DescribeFrames(std::span<const std::uint8_t> bytes);

}  // namespace sim
