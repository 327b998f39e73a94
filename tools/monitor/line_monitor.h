// Listening to a line another host drives: the bytes of both directions come
// in on one receive line (RS485 is half duplex), are split into frames the
// way the trace splits them, told apart by their mark (request or reply),
// and each reply is paired with the request before it. Nothing here reads a
// port or a clock: bytes come with their arrival times, and so does the
// passing of quiet time, so that the rules can be shown on byte sequences.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tool {

using LineClock = std::chrono::system_clock;

// A piece of what crossed the line, as it is traced: a request, a reply, a
// frame cut short, or bytes outside frames.
struct LineBurst {
  enum class Kind { kRequest, kReply, kCutFrame, kNoise };
  Kind kind;
  std::vector<std::uint8_t> bytes;
  LineClock::time_point start;  // arrival of the first byte
  LineClock::time_point end;    // arrival of the last byte
};

enum class ExchangeResult {
  kAnswered,     // a reply with the request's codes and a right checksum
  kNoAnswer,     // another request came first, or the line stayed quiet beyond the time-out
  kBadChecksum,  // a reply whose checksum is wrong
  kWrongCodes,   // a reply whose codes are not those of the request (or not DR)
  kCutReply,     // a reply cut short: the line fell quiet within it
  kNoRequest,    // a reply with no request waiting for it
};

// "ok", "no-answer", "bad-checksum", "wrong-codes", "cut-reply", "no-request".
std::string ResultName(ExchangeResult result);

struct FrameFacts {
  int machine;
  std::string codes;  // "PD DR"
  std::uint16_t block;
  bool checksumRight;
};

// A request and what became of it, or a reply without a request.
struct Exchange {
  int machine;  // the request's, or the reply's when there was no request
  ExchangeResult result;
  LineClock::time_point when;            // the request's first byte, else the reply's
  std::optional<FrameFacts> request;
  std::optional<FrameFacts> reply;       // a cut reply has none
  std::optional<std::uint16_t> status;   // the reply's status word
  std::optional<double> replyMs;         // from the request's last byte to the reply's first
  std::string note;                      // "answered as machine 07", "request checksum wrong"
};

class LineMonitor {
 public:
  using ExchangeListener = std::function<void(const Exchange&)>;
  using BurstListener = std::function<void(const LineBurst&)>;

  // A request waits `timeoutMs` for its reply. A frame under way is cut
  // short by a pause of `quietGapMs` followed by the start of another frame,
  // or by a pause beyond the time-out.
  LineMonitor(int timeoutMs, int quietGapMs, ExchangeListener onExchange, BurstListener onBurst = {});

  // Bytes that arrived at `when`.
  void Receive(std::span<const std::uint8_t> bytes, LineClock::time_point when);
  // Nothing arrived up to `now`: a frame left under way beyond the time-out
  // is cut short, and a request whose time-out passed is unanswered.
  void Quiet(LineClock::time_point now);
  // The end of listening at `now`: what is left is told as Quiet does, and
  // a request still within its time-out is left without an exchange.
  void Finish(LineClock::time_point now);

  long long noiseBytes() const { return noiseBytes_; }
  long long cutFrames() const { return cutFrames_; }
  long long requestsSeen() const { return requestsSeen_; }

 private:
  struct Waiting {
    FrameFacts facts;
    LineClock::time_point start;
    LineClock::time_point end;
    std::string note;
  };

  void Split(bool toTheEnd);
  void Take(LineBurst::Kind kind, std::size_t offset, std::size_t length);
  void OnRequest(const LineBurst& burst);
  void OnReply(const LineBurst& burst);
  void OnCutFrame(const LineBurst& burst);
  void ExpireBy(LineClock::time_point now);
  void Unanswered();

  std::chrono::milliseconds timeout_;
  std::chrono::milliseconds quietGap_;
  ExchangeListener onExchange_;
  BurstListener onBurst_;
  std::vector<std::uint8_t> pending_;             // bytes not yet split off
  std::vector<LineClock::time_point> arrivals_;   // one a pending byte
  std::optional<Waiting> waiting_;
  long long noiseBytes_ = 0;
  long long cutFrames_ = 0;
  long long requestsSeen_ = 0;
};

}  // namespace tool
