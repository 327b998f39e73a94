/*
 * Wraps a line for tests: reads pass straight to the inner line, while each write that ends in a
 * reply frame may have one pending corruption applied, is kept among the recent replies, gets
 * trailing noise appended, and can be cut short by a byte budget that then closes the inner line.
 * One mutex guards every setting and counter, and the sent_ condition variable, notified after
 * each write, lets WaitUntilSent block until a byte count has gone out.
 */
#include "faulty_line.h"

#include <algorithm>
#include <utility>

#include "sim/wire_frame.h"

namespace {

constexpr std::size_t kRecentReplies = 64;

}  // namespace

void FaultyLine::CloseAfter(std::size_t count) {
  std::lock_guard lock(mutex_);
  bytesBeforeClosing_ = count;
}

void FaultyLine::SetTrailingNoise(std::vector<std::uint8_t> noise) {
  std::lock_guard lock(mutex_);
  trailingNoise_ = std::move(noise);
}

void FaultyLine::CorruptNextReply(const ReplyCorruption& corruption) {
  std::lock_guard lock(mutex_);
  corruption_ = corruption;
}

int FaultyLine::CorruptionsUsed() const {
  std::lock_guard lock(mutex_);
  return used_;
}

// Counts only corruptions that changed a byte: swapping two equal bytes counts as used but not as
// corrupted.
int FaultyLine::CorruptedReplies() const {
  std::lock_guard lock(mutex_);
  return corrupted_;
}

int FaultyLine::Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) {
  return inner_->Read(buffer, capacity, timeoutMs);
}

std::vector<FaultyLine::Frame> FaultyLine::RecentReplies() const {
  std::lock_guard lock(mutex_);
  return {recentReplies_.begin(), recentReplies_.end()};
}

bool FaultyLine::WaitUntilSent(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return sent_.wait_for(lock, limit, [&] { return bytesSent_ >= count; });
}

std::size_t FaultyLine::BytesSent() const {
  std::lock_guard lock(mutex_);
  return bytesSent_;
}

// A reply goes out in one write, noise first: its frame is the last 36 bytes.
std::uint8_t* FaultyLine::ReplyAtEnd(std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < sim::kFrameSize) return nullptr;
  std::uint8_t* frame = bytes.data() + bytes.size() - sim::kFrameSize;
  return sim::StartsReply({frame, sim::kFrameSize}) ? frame : nullptr;
}

void FaultyLine::Corrupt(std::uint8_t* frame) {
  if (!corruption_) return;
  // Taking the corruption clears it, so each CorruptNextReply call alters at most one reply.
  const ReplyCorruption c = *std::exchange(corruption_, std::nullopt);
  ++used_;
  const std::uint8_t before[2] = {frame[c.first], frame[c.second]};
  if (c.swap) {
    std::swap(frame[c.first], frame[c.second]);
  } else {
    frame[c.first] = c.firstValue;
    frame[c.second] = c.secondValue;
  }
  if (frame[c.first] != before[0] || frame[c.second] != before[1]) ++corrupted_;
}

void FaultyLine::Remember(const std::uint8_t* frame) {
  Frame reply;
  std::copy_n(frame, sim::kFrameSize, reply.begin());
  recentReplies_.push_back(reply);
  if (recentReplies_.size() > kRecentReplies) recentReplies_.pop_front();
}

bool FaultyLine::Write(const std::uint8_t* bytes, std::size_t count) {
  std::vector<std::uint8_t> sent(bytes, bytes + count);
  bool goesDead = false;
  {
    std::lock_guard lock(mutex_);
    if (std::uint8_t* reply = ReplyAtEnd(sent)) {
      Corrupt(reply);
      Remember(reply);
    }
    // Noise is added after the reply is corrupted and remembered, so remembered frames never
    // include it.
    sent.insert(sent.end(), trailingNoise_.begin(), trailingNoise_.end());
    if (bytesBeforeClosing_) {
      // Budget example: with 40 left, a 36-byte write goes out whole and leaves 4; the next is cut
      // to 4 bytes, meets the budget, and the line goes dead.
      goesDead = sent.size() >= *bytesBeforeClosing_;
      sent.resize(std::min(sent.size(), *bytesBeforeClosing_));
      *bytesBeforeClosing_ -= sent.size();
    }
  }
  // An empty remainder counts as written without calling the inner line.
  const bool written = sent.empty() || inner_->Write(sent.data(), sent.size());
  if (written) {
    std::lock_guard lock(mutex_);
    bytesSent_ += sent.size();
  }
  sent_.notify_all();
  // Once the budget is spent, the inner line is closed and the write reports failure even if its
  // bytes went out.
  if (!goesDead) return written;
  inner_->Close();
  return false;
}

void FaultyLine::Close() { inner_->Close(); }
