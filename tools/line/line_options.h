// How the tool reaches the line: the host library's session options as the
// command line gives them, and their spelling for people.
#pragma once

#include "hostlib/line_session.h"
#include "hostlib/line_parameters.h"

namespace tool {

using hostside::DescribeLine;
using hostside::kDefaultLine;
using hostside::ParityCode;
using hostside::ParityName;
using hostside::StopBitsCode;
using hostside::StopBitsName;

// The --baud value that has scan find the line's rate.
inline constexpr char kAutoBaud[] = "auto";

struct LineOptions : hostside::LineSessionOptions {
  bool baudAuto = false;  // --baud auto: scan tries the usual rates
};

}  // namespace tool
