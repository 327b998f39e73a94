// Commands that steer a simulator while it serves, one a line, as torva-sim
// reads them on its standard input and its control socket. Every command gets
// one reply line: "ok", "ok " and what was asked for, or "error: " and what was
// wrong; as one JSON object a line after "json on". Blank lines and lines
// starting with '#' get none. M is a machine or a list such as 0-9,20.
//
//   set M ADDR V...         registers ADDR, ADDR+1, ... hold the values (all at once)
//   status M V              status word
//   silence M               M stops answering, as if taken off the line
//   revive M                M answers again
//   fault M KIND [ARG...]   adds a fault (the kinds of configuration lines)
//   clear M                 clears M's faults and its scripted replies
//   script M ENTRY...       how the next replies of M go
//   readonly M LIST         registers acknowledged 0 and never written
//   pace BAUD               wire time at BAUD (0: none)
//   show                    the line: machines answering, machines with faults, pace
//   show M [ADDR [COUNT]]   machine M, or COUNT of its registers from ADDR on
//   json on|off             replies of this channel as JSON objects, or as text
//   help                    the commands
#pragma once

#include <string>

#include "sim/simulator.h"

namespace sim {

// One reader's commands (standard input, or one connection to the socket):
// each reader chooses its own reply form.
class ControlSession {
 public:
  explicit ControlSession(Simulator& simulator) : simulator_(simulator) {}

  // The reply to one command line, without a line end; empty for a blank
  // line or a comment.
  std::string Run(const std::string& line);

 private:
  Simulator& simulator_;
  bool jsonReplies_ = false;
};

}  // namespace sim
