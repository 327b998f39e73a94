// What read, poll and demo share: addresses resolved for reading, and the
// values read as output records.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/reply_times.h"
#include "driver/transfers.h"
#include "hostlib/value_types.h"

namespace tool {

ExplainedLine FactsOf(const CommandContext& context, const LineSession& session);

// The targets of `texts`; a refused address is reported on stderr and
// leaves `*allAccepted` false.
std::vector<Target> ResolveAllForRead(const CommandContext& context, const std::vector<std::string>& texts,
                                      bool* allAccepted);

// How values are shown: --type, --word-order, --scale and --offset.
struct ValueView {
  std::optional<hostside::ValueType> type;  // none: the plain word
  hostside::WordOrder order = hostside::WordOrder::kHighFirst;
  hostside::Scaling scaling;
  bool Typed() const { return type.has_value() || !scaling.Identity(); }
  bool TwoRegisters() const { return type && hostside::RegistersOf(*type) == 2; }
};
ValueView ValueViewFrom(const Arguments& args);

// What to read for `targets`: a 32-bit type also needs the register after
// each single register; those are appended after `targets`.
std::vector<Target> WithCompanions(const std::vector<Target>& targets, const ValueView& view);

// How values read become records: one a value (tables and CSV), or for JSON
// the registers one address names of one machine (a block, a range) as one
// record with arrays of their values.
enum class ValueShape { kOneAValue, kBlocksWhole };
ValueShape ValueShapeFor(Format format);

// The records of the first `shown` outcomes (those of the targets asked
// for), typed as `view` says from the values of all outcomes, each stamped
// with the time its values were read (for scripts unless `timeForPeople`)
// and its machine's time-out advice as `times` has it.
std::vector<Record> ReadingRecords(const std::vector<Target>& targets, const std::vector<TransferOutcome>& outcomes,
                                   std::size_t shown, const ValueView& view, bool timeForPeople, ValueShape shape,
                                   const MachineReplyTimes& times);

// Reads every target once, writing a record for each value and a line on
// stderr for each failure; false when any read failed or Ctrl-C stopped the
// reads (what was read before is written).
bool ReadAndShow(const CommandContext& context, LineSession& session, const std::vector<Target>& targets,
                 RecordWriter& writer);

}  // namespace tool
