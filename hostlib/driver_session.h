// One driver instance as a host runs it, every call through KelMain: the
// description, the context block it asks for, start and end, the driver's
// own address parsers, and reads and writes with typed outcomes. Programs
// use this class and never fill the driver's records themselves.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/torva.h"
#include "hostlib/address_text.h"
#include "hostlib/driver_library.h"
#include "hostlib/line_parameters.h"
#include "hostlib/reply_time.h"

namespace hostside {

struct LogLine {
  int level;
  std::string text;
};

struct StartSettings {
  std::string portName;  // as the driver opens it: at most 11 characters
  int timeoutMs;         // reply time-out; handed over in units of 10 ms, rounded up
  LineParameters line;   // a rate above the driver's 16 bits is set on the device first
};

enum class Outcome {
  kDone,
  kNoAnswer,         // the machine stayed silent through every attempt
  kDisabled,         // the machine's communication flag is set: nothing was sent
  kBadReply,         // replies came but were not acceptable (checksum, codes)
  kNotAcknowledged,  // a write the machine answered without accepting every value
  kRefused,          // the driver refused the request itself (not started, out of range)
};

// "ok", "no-answer", "disabled", "bad-reply", "not-acknowledged", "refused".
std::string OutcomeName(Outcome outcome);

using RegisterBlock = std::array<std::uint16_t, kBlockRegisters>;

struct BlockRead {
  Outcome outcome = Outcome::kRefused;
  RegisterBlock values{};  // valid when done
  bool exchanged = false;  // requests went on the line
  std::optional<ReplyTime> replyTime;  // when they did
  std::chrono::system_clock::time_point readAt;  // when the call returned: the values' time (or the refusal's)
};

struct WriteResult {
  Outcome outcome = Outcome::kRefused;
  // A failed register write cannot say in which phase it failed: its values
  // request may have gone out and been stored.
  bool mayHaveReached = false;
  std::optional<ReplyTime> replyTime;  // when requests went on the line
};

// The time of a call the machine answered; none for one that failed (its
// time is the attempts' time-outs) or never went on the line.
std::optional<ReplyTime> AnsweredIn(const BlockRead& read);
std::optional<ReplyTime> AnsweredIn(const WriteResult& write);

class DriverSession {
 public:
  // Asks for the description and allocates the context it asks for.
  explicit DriverSession(KelMainFunction kelMain);
  // Ends a started driver (closing its port).
  ~DriverSession();
  DriverSession(const DriverSession&) = delete;
  DriverSession& operator=(const DriverSession&) = delete;

  const DriverInfo& info() const { return info_; }

  ResultCode Start(const StartSettings& settings);
  ResultCode End();
  bool started() const { return started_; }
  // The reply time-out the driver was started with.
  int timeoutMs() const { return settings_.timeoutMs; }

  // The driver's own parsers, as a host's tag configuration calls them;
  // `blockCount` selects the block parser.
  ResultCode Parse(const std::string& text, std::int32_t dataType, std::optional<std::int32_t> blockCount,
                   AddressSpec* spec);

  // Registers `firstRegister` to +9 of `machine` (a multiple of 10). A set
  // communication flag is told apart before the read, so that kDisabled
  // always means nothing was sent.
  BlockRead ReadBlock(int machine, int firstRegister);
  // One register, or ten from a multiple of 10.
  WriteResult WriteRegisters(int machine, int firstRegister, std::span<const std::uint16_t> values);

  // The driver's tables; no traffic. The status word is 0xFFFF before any reply.
  std::optional<std::uint16_t> StatusWord(int machine);
  std::optional<std::uint16_t> CommFlag(int machine);
  // Flags of `firstMachine` and the machines after it; 0 serves a machine again.
  Outcome SetCommFlags(int firstMachine, std::span<const std::uint16_t> flags);
  bool Enable(int machine);

  // The lines the driver logged during the last call, and every line as it
  // is collected (for a verbose display). Shown to people, never read for
  // meaning.
  const std::vector<LogLine>& lastLog() const { return lastLog_; }
  void EchoLog(std::function<void(const LogLine&)> echo) { echo_ = std::move(echo); }

 private:
  ResultCode Call(std::uint32_t operation, void* params);
  ResultCode Transfer(std::uint32_t operation, const AddressSpec& spec, std::int32_t count, std::uint16_t* data);
  // The last call's time, for a call of `exchanges` that went on the line.
  ReplyTime LastCallTime(int exchanges) const;
  void CollectLog();

  KelMainFunction kelMain_;
  DriverInfo info_{};
  std::vector<std::max_align_t> context_;
  bool started_ = false;
  StartSettings settings_{};
  double lastCallMs_ = 0;  // KelMain alone, without collecting its log
  std::vector<LogLine> lastLog_;
  std::function<void(const LogLine&)> echo_;
};

}  // namespace hostside
