/*
 * Gathers each machine's reply times into the host library's usual-reply-time record, either from
 * answered exchanges or from replies measured on the line. Its advice becomes a stderr note and
 * script-only record fields. NewWarnings remembers which machines it has told about, so repeated
 * calls report only machines with new advice.
 */
#include "cli/reply_times.h"

#include <fmt/format.h>

namespace tool {

std::string ReplyTimeNote(const hostside::TimeoutAdvice& advice, bool inShell, LateReply how) {
  const std::string timeout = std::to_string(advice.timeoutMs) + " ms";
  const char* came = how == LateReply::kTakenOnRetry ? ", on a retry" : ", after all three attempts";
  // A late reply with a 200 ms time-out that was taken on a retry reads "after the time-out of 200
  // ms, on a retry". The reply figure is rounded to whole milliseconds.
  const std::string when = advice.late ? "after the time-out of " + timeout + came : "close to the time-out of " + timeout;
  const std::string use = (inShell ? "start the shell with --timeout " : "use --timeout ") +
                          std::to_string(advice.suggestedMs);
  return fmt::format("answered in {:.0f} ms, {}: {}", advice.replyMs, when, use);
}

std::vector<Field> ReplyFields(const std::optional<hostside::ReplyTime>& time,
                               const std::optional<hostside::TimeoutAdvice>& advice) {
  // A suggestion needs both an answered exchange and advice, so a failed read's record has no
  // suggestion even when its machine has advice.
  const bool suggested = time && advice;
  return {
      ForScriptsOnly(DecimalField("reply_ms", time ? std::optional<double>(time->ReplyMs()) : std::nullopt, 1)),
      ForScriptsOnly(NumberField("suggested_timeout_ms",
                                 suggested ? std::optional<long long>(advice->suggestedMs) : std::nullopt)),
  };
}

void MachineReplyTimes::Add(const std::vector<Target>& targets, const std::vector<TransferOutcome>& outcomes) {
  for (std::size_t i = 0; i < targets.size() && i < outcomes.size(); ++i) {
    // Only outcomes that used the line and were answered count; pairing stops at the shorter of
    // the two lists.
    if (outcomes[i].usedLine && outcomes[i].answeredIn) Add(targets[i].machine(), *outcomes[i].answeredIn);
  }
}

void MachineReplyTimes::Add(int machine, const hostside::ReplyTime& time) { machines_[machine].AddCall(time); }

void MachineReplyTimes::AddMeasured(int machine, double replyMs, int timeoutMs, std::uint32_t baudRate) {
  machines_[machine].AddMeasured(replyMs, timeoutMs, baudRate);
}

std::optional<hostside::TimeoutAdvice> MachineReplyTimes::AdviceFor(int machine) const {
  const auto found = machines_.find(machine);
  return found == machines_.end() ? std::nullopt : found->second.Advice();
}

std::vector<std::string> MachineReplyTimes::NewWarnings(bool inShell) {
  std::vector<std::string> warnings;
  for (const auto& [machine, times] : machines_) {
    const std::optional<hostside::TimeoutAdvice> advice = times.Advice();
    // A machine without advice is not marked as told, so it is still warned about once its advice
    // appears.
    if (!advice || !told_.insert(machine).second) continue;
    warnings.push_back("machine " + MachineText(machine) + " " + ReplyTimeNote(*advice, inShell));
  }
  return warnings;
}

}  // namespace tool
