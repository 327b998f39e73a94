/*
 * Writes registers through a DriverSession and reads them back through the read planner.
 * WriteRegistersWithReadBack makes one call or one per register and stops at the first failure. It
 * then calls ReadBackRegisters when the policy asks. That function notes the machine's
 * communication flag before its block reads and sets it back afterwards.
 */
#include "hostlib/checked_write.h"

#include "hostlib/read_plan.h"

namespace hostside {
namespace {

// 070125 with 3 values, or ten values not from a multiple of 10, go register by register.
bool OneCall(int firstRegister, std::size_t count) {
  return count == 1 || (count == kBlockRegisters && firstRegister % kBlockRegisters == 0);
}

}  // namespace

ReadBack ReadBackRegisters(DriverSession& session, int machine, int firstRegister, std::size_t count) {
  const std::optional<std::uint16_t> flagBefore = session.CommFlag(machine);
  const Address first{AddressForm::kRegister, machine, firstRegister, 0};
  ReadPlan plan;
  plan.Add(first, static_cast<int>(count));
  const BlockReads reads = ReadBlocks(session, plan);
  // Puts back the flag seen before the reads, when one was known, so whatever the reads did to it
  // is undone.
  if (flagBefore) session.SetCommFlags(machine, std::span<const std::uint16_t>(&*flagBefore, 1));
  ReadBack back;
  for (const auto& [block, read] : reads) back.reads.push_back(read);
  const std::optional<RegisterWords> words = WordsAt(reads, first, static_cast<int>(count));
  // Words are kept only when every register read was done; otherwise only the reads are reported.
  if (words && words->outcome == Outcome::kDone) back.words = words->words;
  return back;
}

std::optional<ReplyTime> CheckedWrite::SlowestAnswer() const {
  std::optional<ReplyTime> slowest;
  for (const WriteResult& write : writes) slowest = Slower(slowest, AnsweredIn(write));
  for (const BlockRead& read : readBack.reads) slowest = Slower(slowest, AnsweredIn(read));
  return slowest;
}

CheckedWrite WriteRegistersWithReadBack(DriverSession& session, int machine, int firstRegister,
                                        std::span<const std::uint16_t> values, bool verify) {
  CheckedWrite write;
  const std::size_t step = OneCall(firstRegister, values.size()) ? values.size() : 1;
  for (std::size_t at = 0; at < values.size(); at += step) {
    write.result = session.WriteRegisters(machine, firstRegister + static_cast<int>(at), values.subspan(at, step));
    write.writes.push_back(write.result);
    if (!write.done()) break;
  }
  // After a done write, verify decides; after a failed one, whether the last call may have reached
  // the machine.
  write.checked = write.done() ? verify : write.result.mayHaveReached;
  if (write.checked) write.readBack = ReadBackRegisters(session, machine, firstRegister, values.size());
  return write;
}

}  // namespace hostside
