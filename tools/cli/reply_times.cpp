#include "cli/reply_times.h"

#include <fmt/format.h>

namespace tool {

std::string ReplyTimeNote(const hostside::TimeoutAdvice& advice, bool inShell) {
  const std::string timeout = std::to_string(advice.timeoutMs) + " ms";
  const std::string when = advice.late ? "after the time-out of " + timeout + ", on a retry"
                                       : "close to the time-out of " + timeout;
  const std::string use = (inShell ? "start the shell with --timeout " : "use --timeout ") +
                          std::to_string(advice.suggestedMs);
  return fmt::format("answered in {:.0f} ms, {}: {}", advice.replyMs, when, use);
}

std::vector<Field> ReplyFields(const std::optional<hostside::ReplyTime>& time) {
  const std::optional<hostside::TimeoutAdvice> advice = time ? hostside::AdviceFor(*time) : std::nullopt;
  return {
      ForScriptsOnly(DecimalField("reply_ms", time ? std::optional<double>(time->ReplyMs()) : std::nullopt, 1)),
      ForScriptsOnly(NumberField("suggested_timeout_ms",
                                 advice ? std::optional<long long>(advice->suggestedMs) : std::nullopt)),
  };
}

std::map<int, hostside::ReplyTime> SlowestReplies(const std::vector<Target>& targets,
                                                  const std::vector<TransferOutcome>& outcomes) {
  std::map<int, hostside::ReplyTime> slowest;
  for (std::size_t i = 0; i < targets.size() && i < outcomes.size(); ++i) {
    if (!outcomes[i].answeredIn) continue;
    const auto [known, first] = slowest.try_emplace(targets[i].machine(), *outcomes[i].answeredIn);
    if (!first) known->second = *hostside::Slower(known->second, outcomes[i].answeredIn);
  }
  return slowest;
}

std::vector<std::string> ReplyTimeWarnings::New(const std::map<int, hostside::ReplyTime>& slowest, bool inShell) {
  std::vector<std::string> warnings;
  for (const auto& [machine, time] : slowest) {
    const std::optional<hostside::TimeoutAdvice> advice = hostside::AdviceFor(time);
    if (!advice || !told_.insert(machine).second) continue;
    warnings.push_back("machine " + MachineText(machine) + " " + ReplyTimeNote(*advice, inShell));
  }
  return warnings;
}

}  // namespace tool
