#include "output/interrupt.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace tool {
namespace {

constexpr int kSignalledStatusBase = 128;

std::atomic<int> interruptSignal{0};
// The notice is written from the signal handler: a fixed buffer, filled
// before it is armed.
std::atomic<bool> noticeArmed{false};
char notice[512];
std::size_t noticeLength = 0;

extern "C" void OnInterrupt(int signal) {
  if (noticeArmed && interruptSignal != 0) _exit(kSignalledStatusBase + signal);
  interruptSignal = signal;
  if (noticeArmed && write(STDERR_FILENO, notice, noticeLength) < 0) {
    // Nothing to be done about stderr from here.
  }
  std::signal(signal, OnInterrupt);  // some C libraries reset the handler
}

}  // namespace

// Ctrl-C and a polite stop (SIGTERM) both end a long command with its summary.
void CatchInterrupt() {
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
}

bool Interrupted() { return interruptSignal != 0; }

void ClearInterrupt() {
  noticeArmed = false;
  interruptSignal = 0;
}

int InterruptedExitStatus() { return kSignalledStatusBase + interruptSignal; }

void NoticeOnInterrupt(const std::string& text) {
  noticeArmed = false;
  const std::string line = text + '\n';
  noticeLength = std::min(line.size(), sizeof notice);
  std::copy_n(line.begin(), noticeLength, notice);
  noticeArmed = true;
}

bool SleepUnlessInterrupted(int milliseconds) {
  constexpr auto kSlice = std::chrono::milliseconds(20);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!Interrupted()) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kSlice));
  }
  return false;
}

}  // namespace tool
