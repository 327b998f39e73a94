// Help as the simulator and the host tool print it: CLI11's help of a
// program's options, laid out by one formatter and wrapped to the terminal's
// width when standard output is a terminal, else to 80 columns.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace helpers {

inline constexpr std::size_t kHelpWidthOffTerminal = 80;
// Narrower terminals get this width all the same: help cut into words of
// their own lines would be harder to read than lines that run over.
inline constexpr std::size_t kNarrowestHelpWidth = 40;

// The width help is wrapped to now.
std::size_t HelpWidth();

// Text laid out in `width` columns. Paragraphs (separated by blank lines)
// are filled word by word up to their first line that starts with two
// spaces; from there on they are a block: its "  TERM\tTEXT" lines are rows
// of two columns, TERM from the third column and TEXT wrapped from `column`
// on (on a line of its own when TERM reaches it); its other lines stay as
// they are.
std::string WrappedText(const std::string& text, std::size_t width, std::size_t column);

// CLI11's formatter as both programs use it: "usage: " and `usage` first,
// then the description, the option groups, the subcommands and the footer,
// each wrapped to `width` by WrappedText, an option or subcommand a row
// whose second column starts at the column width (24, or a third of `width`
// when that is less).
class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter(std::string usage, std::size_t width);

  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;
  std::string make_group(std::string group, bool positional, std::vector<const CLI::Option*> options) const override;
  std::string make_option(const CLI::Option* option, bool positional) const override;
  // "-h, --help", without a flag's default value in braces.
  std::string make_option_name(const CLI::Option* option, bool positional) const override;
  // An optional value follows its name at once: "--trace[=decoded]".
  std::string make_option_opts(const CLI::Option* option) const override;
  std::string make_subcommands(const CLI::App* app, CLI::AppFormatMode mode) const override;
  std::string make_subcommand(const CLI::App* subcommand) const override;

 private:
  std::string Row(const std::string& term, const std::string& text) const;

  std::string usage_;
  std::size_t width_;
};

// `app`'s help laid out by a HelpFormatter.
std::string HelpOf(CLI::App& app, const std::string& usage, std::size_t width);

}  // namespace helpers
