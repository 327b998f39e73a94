/*
 * Carries out reads and writes of Targets through a DriverSession and turns each result into a
 * TransferOutcome with readings and a one-line explanation. ReadTargets first plans the register
 * blocks wanted, adding a first block for a status word outside a shell, and reads them through
 * the host library. It then walks the targets in order: status and flag targets come from the
 * driver's tables, register targets from their block's read. Only the first target of a block is
 * credited with the exchange. WriteTarget hands flags to the driver's table and sends register
 * values through a checked write with read-back, explaining any failure from the line facts.
 */
#include "driver/transfers.h"

#include <algorithm>
#include <set>
#include <utility>

#include "hostlib/checked_write.h"
#include "hostlib/tag_value.h"
#include "output/terminal.h"

namespace tool {
namespace {

constexpr std::uint16_t kNoStatusYet = 0xFFFF;  // the driver's -1

// A 1000 ms timeout, for example, gives "3 attempts of 1000 ms".
std::string Attempts(const ExplainedLine& facts) {
  return std::to_string(kAttempts) + " attempts of " + std::to_string(facts.timeoutMs) + " ms";
}

std::string CheckTheLine(const ExplainedLine& facts) {
  // lineTrouble may be unset; an unset or empty answer falls back to the generic advice that
  // quotes the line settings.
  const std::string trouble = facts.lineTrouble ? facts.lineTrouble() : "";
  if (!trouble.empty()) return "the " + trouble;
  return "check its machine number, power, the RS485 wiring and the line settings (" + facts.settings + ")";
}

// A one-shot run starts the driver afresh with every machine enabled; only a
// shell keeps the flag from one command to the next.
std::string ReenableHint(int machine, const ExplainedLine& facts) {
  // A hint given by the command under way replaces both of the usual hints.
  if (!facts.reenableHint.empty()) return facts.reenableHint;
  if (facts.inShell) return "re-enable it with: " + ReenableCommand(machine, true);
  return "the next run of torva starts with it enabled again; in a shell re-enable it with: " +
         ReenableCommand(machine, true);
}

std::string DisabledMessage(int machine, const ExplainedLine& facts) {
  return "machine " + MachineText(machine) + " is disabled (its $COMM flag is set), so nothing was sent; " +
         ReenableHint(machine, facts);
}

void Fail(TransferOutcome& outcome, const Target& target, Outcome problem, std::string message) {
  outcome.problem = problem;
  outcome.message = std::move(message);
  // Any readings gathered so far are replaced by one reading without a value, named by the
  // target's typed text, so a failed target still shows one row.
  outcome.readings.assign(1, Reading{target.text, target.machine(), std::nullopt, std::nullopt, std::nullopt, ""});
}

void ExplainBlockReadFailure(TransferOutcome& outcome, const Target& target, Outcome problem,
                             const ExplainedLine& facts) {
  const int machine = target.machine();
  const std::string who = "machine " + MachineText(machine);
  switch (problem) {
    case Outcome::kBadReply:
      Fail(outcome, target, problem,
           who + " answered, but its replies were corrupt in " + Attempts(facts) + ": check the line settings (" +
               facts.settings + "), termination and noise, and that no other machine answers as " +
               MachineText(machine));
      return;
    case Outcome::kNoAnswer:
      Fail(outcome, target, problem,
           who + " did not answer (" + Attempts(facts) + ") and the driver has disabled it: " + CheckTheLine(facts) +
               "; " + ReenableHint(machine, facts));
      return;
    case Outcome::kDisabled: Fail(outcome, target, problem, DisabledMessage(machine, facts)); return;
    // Any other outcome, kRefused among them, gets the plain refusal.
    default: Fail(outcome, target, problem, "the driver refused to read " + target.text); return;
  }
}

void AddRegisterReadings(TransferOutcome& outcome, const Target& target, const hostside::RegisterBlock& words) {
  const int first = target.address.BlockStart();
  for (int i = 0; i < kBlockRegisters; ++i) {
    const int number = first + i;
    // A block target keeps all ten registers, while a register or bit target keeps only its own;
    // for a block starting at 120, only i = 3 keeps register 123.
    const bool wanted = target.kind == TargetKind::kRegisterBlock || number == target.address.registerNumber;
    if (!wanted) continue;
    Reading reading{RegisterAddressText(target.machine(), number), target.machine(), number, std::nullopt,
                    words[static_cast<std::size_t>(i)], ""};
    // A bit reading is shown under the typed text, and its value is the bit taken from the whole
    // register word.
    if (target.kind == TargetKind::kRegisterBit) {
      reading.address = target.text;
      reading.bit = target.address.bit;
      reading.value = hostside::BitOf(*reading.value, target.address.bit);
    }
    outcome.readings.push_back(reading);
  }
}

TransferOutcome FromBlockRead(const Target& target, const hostside::BlockRead& read, bool firstOfBlock,
                              const ExplainedLine& facts) {
  TransferOutcome outcome;
  // Only the first target shown from a block is credited with the exchange and its latency, so
  // targets sharing one block read do not count it twice; answeredIn still goes to each of them.
  outcome.usedLine = firstOfBlock && read.exchanged;
  outcome.latencyMs = outcome.usedLine && read.replyTime ? read.replyTime->callMs : 0;
  outcome.answeredIn = hostside::AnsweredIn(read);
  outcome.readAt = read.readAt;
  if (read.outcome != Outcome::kDone) {
    ExplainBlockReadFailure(outcome, target, read.outcome, facts);
  } else {
    AddRegisterReadings(outcome, target, read.values);
  }
  return outcome;
}

TransferOutcome ReadTable(DriverSession& driver, const Target& target, const ExplainedLine& facts) {
  TransferOutcome outcome;
  // The table is the driver's own record, so no exchange is made and the reading time is simply
  // now.
  outcome.readAt = std::chrono::system_clock::now();
  const std::optional<std::uint16_t> value = target.kind == TargetKind::kCommFlag ? driver.CommFlag(target.machine())
                                                                                 : driver.StatusWord(target.machine());
  if (!value) {
    Fail(outcome, target, Outcome::kRefused, "the driver refused to read " + target.text);
    return outcome;
  }
  Reading reading{target.text, target.machine(), std::nullopt, std::nullopt, *value, ""};
  if (target.kind == TargetKind::kCommFlag) {
    // A flag of 0 means enabled; any other value means disabled.
    reading.note = *value == 0 ? "enabled" : "disabled";
  } else if (*value == kNoStatusYet) {
    reading.note = facts.inShell ? "no reply from the machine yet in this shell"
                                 : "no reply from the machine yet in this run";
  }
  outcome.readings.push_back(reading);
  return outcome;
}

bool IsTableTarget(const Target& target) {
  return target.kind == TargetKind::kStatus || target.kind == TargetKind::kCommFlag;
}

// A one-shot run starts the driver afresh, knowing no status word: a read
// of the machine brings it, its first block unless another is read anyway.
bool NeedsFirstRead(const Target& target, const ExplainedLine& facts) {
  return target.kind == TargetKind::kStatus && !facts.inShell;
}

bool PlansMachine(const hostside::ReadPlan& plan, int machine) {
  const std::vector<hostside::BlockRef> blocks = plan.blocks();
  return std::any_of(blocks.begin(), blocks.end(), [machine](const hostside::BlockRef& block) { return block.machine == machine; });
}

hostside::ReadPlan PlanOf(const std::vector<Target>& targets, const ExplainedLine& facts) {
  hostside::ReadPlan plan;
  for (const Target& target : targets) {
    // Register and bit targets are added first so that the second pass can see which machines
    // already have a block planned.
    if (!IsTableTarget(target)) plan.Add(target.address, 1);
  }
  for (const Target& target : targets) {
    // A status target outside a shell needs some read of its machine. Block 0 is added only when
    // no block of that machine is already planned, so one exchange serves both.
    if (NeedsFirstRead(target, facts) && !PlansMachine(plan, target.machine())) plan.Add(hostside::BlockRef{target.machine(), 0});
  }
  return plan;
}

// The read of the target's block; for a status word, the first read of its machine.
const hostside::BlockRead* ReadOf(const hostside::BlockReads& reads, const Target& target) {
  const bool anyBlock = target.kind == TargetKind::kStatus;
  // A status target takes the first read found from register 0 of its machine, provided that read
  // is of the same machine; any other target needs its exact block.
  const auto found = reads.lower_bound({target.machine(), anyBlock ? 0 : target.address.BlockStart()});
  if (found == reads.end() || found->first.machine != target.machine()) return nullptr;
  if (!anyBlock && found->first.firstRegister != target.address.BlockStart()) return nullptr;
  return &found->second;
}

// The status word once the machine's first block was read; the read's failure otherwise.
TransferOutcome StatusAfterRead(DriverSession& driver, const Target& target, const hostside::BlockRead& read,
                                const ExplainedLine& facts) {
  // The driver's status word is taken only after the block read succeeded, and that read is
  // recorded as the exchange that brought it.
  if (read.outcome == Outcome::kDone) {
    TransferOutcome outcome = ReadTable(driver, target, facts);
    outcome.answeredIn = hostside::AnsweredIn(read);
    return outcome;
  }
  TransferOutcome outcome;
  ExplainBlockReadFailure(outcome, target, read.outcome, facts);
  // A failed first read is explained like a block failure, with a note that the status word stays
  // unknown.
  outcome.message += "; its status word is known only once it answers";
  return outcome;
}

std::string RegistersText(const Target& target, std::size_t count) {
  const std::string first = RegisterNumberText(target.address.registerNumber);
  if (count == 1) return "register " + first;
  // For example, register 120 with a count of 10 gives registers 120 to 129, spelled by
  // RegisterNumberText.
  return "registers " + first + " to " + RegisterNumberText(target.address.registerNumber + static_cast<int>(count) - 1);
}

std::string ValuesText(const std::vector<std::uint16_t>& values) {
  std::string text;
  for (std::uint16_t value : values) text += (text.empty() ? "" : " ") + std::to_string(value);
  return text;
}

std::string ReadBackText(const WriteOutcome& write, const Target& target, std::size_t count) {
  if (!write.readBack) {
    return "it could not be read back now; read it with: torva read " + target.text + " once the machine answers";
  }
  return "read back, " + RegistersText(target, count) + (count == 1 ? " holds " : " hold ") + ValuesText(*write.readBack);
}

std::string WriteFailureMessage(const Target& target, const WriteOutcome& write, std::size_t count,
                                const ExplainedLine& facts) {
  const std::string who = "machine " + MachineText(target.machine());
  // Only a write that went unanswered says its values may have been written; a rejected write is
  // told the register may be read-only.
  const std::string reached = "the write may have reached the machine (its values request may have gone out); ";
  if (write.transfer.problem == Outcome::kNoAnswer) {
    return who + " did not answer the write of " + RegistersText(target, count) + " (" + Attempts(facts) +
           "): " + CheckTheLine(facts) + "; " + reached + ReadBackText(write, target, count);
  }
  return who + " did not accept the write of " + RegistersText(target, count) +
         ": it may be read-only there, or its replies were corrupt; " + ReadBackText(write, target, count);
}

WriteOutcome WriteFlags(DriverSession& driver, const Target& target, std::span<const std::uint16_t> values) {
  WriteOutcome write;
  // Flags live in the driver's own table, so no exchange is made, and usedLine, latency and
  // readBack stay at their defaults.
  if (driver.SetCommFlags(target.machine(), values) != Outcome::kDone) {
    Fail(write.transfer, target, Outcome::kRefused, "the driver refused the flags of " + target.text);
  }
  return write;
}

}  // namespace

std::string StopNotice(const ExplainedLine& facts, int exchanges) {
  // The worst case is every attempt of every exchange timing out, e.g. 3 attempts × 2 exchanges ×
  // 1000 ms = 6000 ms.
  const int longestMs = kAttempts * exchanges * facts.timeoutMs;
  return "torva: stopping after the exchange under way, which may take up to " + std::to_string(longestMs) +
         " ms (" + Attempts(facts) + (exchanges > 1 ? " for each of its " + std::to_string(exchanges) + " exchanges" : "") +
         "); Ctrl-C again quits at once";
}

std::string ReenableCommand(int machine, bool inShell) {
  const std::string flag = MachineText(machine) + "$COMM";
  // Inside the shell the flag is typed bare, since the tool's splitter reads $ literally; outside
  // it, ShellWord quotes it for the platform's shell.
  return inShell ? "write " + flag + " 0" : "torva write " + ShellWord(flag) + " 0";
}

std::vector<TransferOutcome> ReadTargets(DriverSession& driver, const std::vector<Target>& targets,
                                         const ExplainedLine& facts, const hostside::StopAsked& stopAsked) {
  const hostside::BlockReads reads = hostside::ReadBlocks(driver, PlanOf(targets, facts), stopAsked);
  std::set<hostside::BlockRef> shown;
  std::vector<TransferOutcome> outcomes;
  for (const Target& target : targets) {
    // Status and flag targets that need no line read come straight from the driver's tables,
    // keeping their place among the other targets.
    if (IsTableTarget(target) && !NeedsFirstRead(target, facts)) {
      outcomes.push_back(ReadTable(driver, target, facts));
      continue;
    }
    const hostside::BlockRead* read = ReadOf(reads, target);
    // The break also drops every later target, table targets included, so the outcomes end at the
    // first unread block.
    if (read == nullptr) break;  // stopped before its block
    if (target.kind == TargetKind::kStatus) {
      outcomes.push_back(StatusAfterRead(driver, target, *read, facts));
      continue;
    }
    // insert reports true only for the first target of each machine's block.
    const bool firstOfBlock = shown.insert({target.machine(), target.address.BlockStart()}).second;
    outcomes.push_back(FromBlockRead(target, *read, firstOfBlock, facts));
  }
  return outcomes;
}

TransferOutcome ReadTarget(DriverSession& driver, const Target& target, const ExplainedLine& facts) {
  return ReadTargets(driver, {target}, facts).front();
}

WriteOutcome WriteTarget(DriverSession& driver, const Target& target, std::span<const std::uint16_t> values,
                         const ExplainedLine& facts, bool verify) {
  // Flag targets skip the checked write and any read-back, whatever verify says.
  if (target.kind == TargetKind::kCommFlag) return WriteFlags(driver, target, values);
  WriteOutcome write;
  const hostside::CheckedWrite checked =
      hostside::WriteRegistersWithReadBack(driver, target.machine(), target.address.registerNumber, values, verify);
  const hostside::WriteResult& result = checked.result;
  write.transfer.latencyMs = result.replyTime ? result.replyTime->callMs : 0;
  // A register write counts as using the line whether or not it succeeded.
  write.transfer.usedLine = true;
  write.transfer.answeredIn = checked.SlowestAnswer();
  write.checked = checked.checked;
  // The read-back is stored before the failure message is built, because that message quotes it.
  write.readBack = checked.readBack.words;
  if (checked.done()) return write;
  // Fail gets an empty message because the explanation needs write.readBack and the line facts; it
  // is set on the next line.
  Fail(write.transfer, target, result.outcome, "");
  write.transfer.message = WriteFailureMessage(target, write, values.size(), facts);
  return write;
}

}  // namespace tool
