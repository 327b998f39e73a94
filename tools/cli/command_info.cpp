// info: the driver's description, as GetKelInfo gives it to a host.
#include <ostream>

#include "cli/command.h"
#include "common/tool_error.h"
#include "output/terminal.h"

namespace tool {

int RunInfo(CommandContext& context) {
  if (!context.args.positionals.empty()) throw UsageError("info takes no arguments");
  const DriverInfo& info = context.workspace.driver().info();
  // Table output is for people; JSON and CSV get a UTF-8 banner and the script-only fields.
  const bool forPeople = context.format == Format::kTable;
  // The banner's code page 437 text is drawn in stdout's box style for people, or in UTF-8 for
  // scripts.
  std::string banner = TranslateCodePage437(info.banner, forPeople ? StdoutBoxStyle() : BoxStyle::kUtf8);
  // Leading newlines are dropped. A banner of nothing but newlines gives npos, and erase then
  // empties it.
  banner.erase(0, banner.find_first_not_of('\n'));
  if (forPeople) context.out << banner << '\n';
  // People see the line as one described default_line; scripts get baud, data bits, stop bits and
  // parity as separate fields.
  const Record record{
      ForScriptsOnly(TextField("banner", banner)),
      TextField("vendor", info.vendor),
      NumberField("context_size", info.contextSize),
      ForPeopleOnly(TextField("default_line", DescribeLine(hostside::FromDriver(info.line)))),
      ForScriptsOnly(NumberField("baud", info.line.baudRate)),
      ForScriptsOnly(NumberField("data_bits", info.line.dataBits)),
      ForScriptsOnly(TextField("stop_bits", StopBitsName(info.line.stopBits))),
      ForScriptsOnly(TextField("parity", ParityName(info.line.parity))),
      NumberField("host_code_a", info.hostCodeA),
      NumberField("host_code_b", info.hostCodeB),
      NumberField("host_code_c", info.hostCodeC),
  };
  auto writer = context.Writer(TableLayout::kVertical);
  writer->Write(record);
  writer->Finish();
  return kExitOk;
}

}  // namespace tool
