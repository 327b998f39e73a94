// The bytes that cross the line, as a time-stamped hex dump: one line a
// frame or burst, "2026-12-11T08:32:26.123456Z TX 02 2F 00 ...", where TX is
// what the driver sends and RX what comes back. Decoded, each such line is
// followed by one a frame: "... TX = request machine 01 codes PD DR block 13
// checksum right", with a request sent again after no reply marked as a
// retry. Bursts may go to a listener as well, decoded. Safe to use from any
// thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace hostside {

enum class Direction { kSent, kReceived };

struct TracedBurst {
  Direction direction = Direction::kSent;
  std::chrono::system_clock::time_point when;
  std::span<const std::uint8_t> bytes;
  std::vector<std::string> frames;  // "request machine 01 codes PD DR block 13 checksum right"
  std::string note;                 // ", after no reply in time: retry 1"
};

using TraceListener = std::function<void(const TracedBurst&)>;

class TraceLog {
 public:
  // Text to `out` (none when null), decoded lines too when `decoded`;
  // every burst to `listener` (none when empty).
  TraceLog(std::ostream* out, bool decoded, TraceListener listener = {})
      : out_(out), decoded_(decoded), listener_(std::move(listener)) {}
  void Record(Direction direction, std::chrono::system_clock::time_point when, const std::uint8_t* bytes,
              std::size_t count);

 private:
  void Describe(TracedBurst& burst);
  // "no reply in time, retry 2" for a request sent again without a reply.
  std::string SendingNote(const std::vector<std::uint8_t>& sent);

  std::mutex mutex_;
  std::ostream* out_;
  bool decoded_;
  TraceListener listener_;
  std::vector<std::uint8_t> lastSent_;
  bool repliedSinceSent_ = true;
  int sameRequests_ = 0;
};

}  // namespace hostside
