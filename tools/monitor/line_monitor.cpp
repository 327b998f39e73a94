#include "monitor/line_monitor.h"

#include <fmt/format.h>

#include "sim/frame_text.h"
#include "sim/wire_frame.h"

namespace tool {
namespace {

std::string CodeAt(std::span<const std::uint8_t> frame, int offset) {
  const auto shown = [](std::uint8_t c) { return c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?'; };
  return {shown(frame[offset]), shown(frame[offset + 1])};
}

FrameFacts FactsOf(std::span<const std::uint8_t> frame) {
  return FrameFacts{sim::GetWord(frame, sim::kMachineAt),
                    CodeAt(frame, sim::kCommandAt) + " " + CodeAt(frame, sim::kSecondCodeAt),
                    sim::GetWord(frame, sim::kBlockAt), sim::HasValidChecksum(frame)};
}

// A reply carries its request's command and DR.
bool CodesMatch(std::span<const std::uint8_t> reply, const FrameFacts& request) {
  return CodeAt(reply, sim::kCommandAt) == request.codes.substr(0, 2) && sim::HasCode(reply, sim::kSecondCodeAt, "DR");
}

ExchangeResult ReplyResult(std::span<const std::uint8_t> reply, const FrameFacts& request) {
  if (!sim::HasValidChecksum(reply)) return ExchangeResult::kBadChecksum;
  return CodesMatch(reply, request) ? ExchangeResult::kAnswered : ExchangeResult::kWrongCodes;
}

// Whether `bytes` begin as a frame does, as far as they go.
bool StartsFrame(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes[0] != sim::kStartByte) return false;
  return bytes.size() == 1 || bytes[1] == sim::kRequestMark || bytes[1] == sim::kReplyMark;
}

double MillisecondsBetween(LineClock::time_point from, LineClock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

std::string ResultName(ExchangeResult result) {
  switch (result) {
    case ExchangeResult::kAnswered: return "ok";
    case ExchangeResult::kNoAnswer: return "no-answer";
    case ExchangeResult::kBadChecksum: return "bad-checksum";
    case ExchangeResult::kWrongCodes: return "wrong-codes";
    case ExchangeResult::kCutReply: return "cut-reply";
    case ExchangeResult::kNoRequest: return "no-request";
  }
  return "";
}

LineMonitor::LineMonitor(int timeoutMs, int quietGapMs, ExchangeListener onExchange, BurstListener onBurst)
    : timeout_(timeoutMs), quietGap_(quietGapMs), onExchange_(std::move(onExchange)), onBurst_(std::move(onBurst)) {}

// A frame under way that paused (a busy sender, a loaded relay) goes on
// with the bytes that follow, as the host's driver waits for it until its
// time-out; after a pause, bytes that start a frame cut it short.
void LineMonitor::Receive(std::span<const std::uint8_t> bytes, LineClock::time_point when) {
  const bool paused = !pending_.empty() && when - arrivals_.back() >= quietGap_;
  if (paused && StartsFrame(bytes)) Split(true);
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  arrivals_.insert(arrivals_.end(), bytes.size(), when);
  Split(false);
}

// A request is not given up while bytes after it are still pending: they
// may be the start of its reply.
void LineMonitor::Quiet(LineClock::time_point now) {
  if (!pending_.empty() && now - arrivals_.back() > timeout_) Split(true);
  if (pending_.empty()) ExpireBy(now);
}

void LineMonitor::Finish(LineClock::time_point now) {
  Split(true);
  ExpireBy(now);
}

// Whole frames are taken as they complete; what follows the last one (bytes
// outside frames, a frame under way) waits for more bytes or for the line to
// fall quiet, so that a frame split across reads stays whole and noise stays
// one burst.
void LineMonitor::Split(bool toTheEnd) {
  const std::vector<sim::LinePiece> pieces = sim::SplitFrames(pending_);
  std::size_t taken = 0;
  for (const sim::LinePiece& piece : pieces) {
    const bool last = &piece == &pieces.back();
    if (last && !toTheEnd && piece.kind != sim::PieceKind::kFrame) break;
    LineBurst::Kind kind = LineBurst::Kind::kNoise;
    if (piece.kind == sim::PieceKind::kCutFrame) kind = LineBurst::Kind::kCutFrame;
    if (piece.kind == sim::PieceKind::kFrame) {
      kind = pending_[piece.offset + 1] == sim::kRequestMark ? LineBurst::Kind::kRequest : LineBurst::Kind::kReply;
    }
    Take(kind, piece.offset, piece.length);
    taken = piece.offset + piece.length;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(taken));
  arrivals_.erase(arrivals_.begin(), arrivals_.begin() + static_cast<long>(taken));
}

void LineMonitor::Take(LineBurst::Kind kind, std::size_t offset, std::size_t length) {
  const auto first = pending_.begin() + static_cast<long>(offset);
  const LineBurst burst{kind, std::vector<std::uint8_t>(first, first + static_cast<long>(length)), arrivals_[offset],
                        arrivals_[offset + length - 1]};
  ExpireBy(burst.start);
  if (onBurst_) onBurst_(burst);
  switch (kind) {
    case LineBurst::Kind::kRequest: OnRequest(burst); break;
    case LineBurst::Kind::kReply: OnReply(burst); break;
    case LineBurst::Kind::kCutFrame: OnCutFrame(burst); break;
    case LineBurst::Kind::kNoise: noiseBytes_ += static_cast<long long>(length); break;
  }
}

void LineMonitor::OnRequest(const LineBurst& burst) {
  ++requestsSeen_;
  if (waiting_) Unanswered();
  const FrameFacts facts = FactsOf(burst.bytes);
  waiting_ = Waiting{facts, burst.start, burst.end, facts.checksumRight ? "" : "request checksum wrong"};
}

void LineMonitor::OnReply(const LineBurst& burst) {
  const FrameFacts facts = FactsOf(burst.bytes);
  const std::uint16_t status = sim::GetWord(burst.bytes, sim::kStatusAt);
  if (!waiting_) {
    onExchange_(Exchange{facts.machine, ExchangeResult::kNoRequest, burst.start, std::nullopt, facts, status,
                         std::nullopt, ""});
    return;
  }
  const Waiting request = *waiting_;
  waiting_.reset();
  std::string note = request.note;
  if (facts.checksumRight && facts.machine != request.facts.machine) {
    note += fmt::format("{}answered as machine {:02}", note.empty() ? "" : "; ", facts.machine);
  }
  onExchange_(Exchange{request.facts.machine, ReplyResult(burst.bytes, request.facts), request.start, request.facts,
                       facts, status, MillisecondsBetween(request.end, burst.start), note});
}

void LineMonitor::OnCutFrame(const LineBurst& burst) {
  ++cutFrames_;
  if (burst.bytes[1] != sim::kReplyMark || !waiting_) return;
  const Waiting request = *waiting_;
  waiting_.reset();
  onExchange_(Exchange{request.facts.machine, ExchangeResult::kCutReply, request.start, request.facts, std::nullopt,
                       std::nullopt, MillisecondsBetween(request.end, burst.start),
                       fmt::format("{} of {} bytes", burst.bytes.size(), sim::kFrameSize)});
}

void LineMonitor::ExpireBy(LineClock::time_point now) {
  if (waiting_ && now - waiting_->end > timeout_) Unanswered();
}

void LineMonitor::Unanswered() {
  const Waiting request = *waiting_;
  waiting_.reset();
  onExchange_(Exchange{request.facts.machine, ExchangeResult::kNoAnswer, request.start, request.facts, std::nullopt,
                       std::nullopt, std::nullopt, request.note});
}

}  // namespace tool
