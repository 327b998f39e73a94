// What scan hears on the line while it probes. The driver gives a probe up
// after three attempts of the time-out, and a machine slower than that
// answers while the next machines are asked: the driver skips those replies,
// since they name another machine, but they show that the machine is there.
// So scan listens to the line's bytes, splits them into frames as the line
// monitor does, and keeps the requests and the replies (right checksum)
// naming each machine with their times.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "hostlib/trace_log.h"
#include "monitor/line_monitor.h"

namespace tool {

class ProbeReplies {
 public:
  // `baudRate` sets the pause that cuts a frame short, as for the monitor.
  ProbeReplies(int timeoutMs, std::uint32_t baudRate);

  // Hears the line's bytes; safe to call from any thread.
  hostside::TraceListener Listener();
  // The probe of `machine` has ended now: the driver took a reply or gave up.
  void ProbeEnded(int machine);

  // The reply times of the replies naming `machine` heard after its probe
  // ended, which the driver no longer waited for. A machine answers its
  // requests in turn, so the k-th reply naming it answers its k-th request
  // or, had it missed one, a later one: timed from the k-th request, a
  // reply's figure is never shorter than its true reply time, and a
  // time-out from it serves. Each runs from the request's first byte to the
  // reply's last.
  std::vector<double> LateReplyMs(int machine) const;

 private:
  struct Heard {
    std::vector<LineClock::time_point> requests;  // first byte of each
    std::vector<LineClock::time_point> replies;   // last byte of each
    std::optional<LineClock::time_point> probeEnded;
  };

  void OnFrame(const LineBurst& frame);

  mutable std::mutex mutex_;
  LineMonitor sent_;      // frames of each direction apart, so that a
  LineMonitor received_;  // reply and a request never mix into one
  std::map<int, Heard> machines_;
};

}  // namespace tool
