/*
 * Lays out help text to a width: paragraphs filled as prose until their first indented line, then
 * two-column rows of term and text. HelpFormatter overrides CLI11's formatter so the usage,
 * description, option groups, subcommands and footer all pass through WrappedText and RowText with
 * its width_ and column_width_. HelpWidth picks the width from the terminal, and HelpOf installs a
 * formatter on an app and returns its help.
 */
#include "helpers/help_text.h"

#include <algorithm>
#include <memory>
#include <sstream>

#include "helpers/terminal_size.h"

namespace helpers {
namespace {

// Where the second column of a row starts, at most: a third of the width.
constexpr std::size_t kWidestTermColumn = 24;
// Every row's term starts after these two spaces.
constexpr std::size_t kIndent = 2;
constexpr std::size_t kGap = 2;  // at least, between the two columns

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline splits on line feeds and adds no empty line after a final one.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Consecutive non-blank lines.
std::vector<std::vector<std::string>> ParagraphsOf(const std::string& text) {
  // Lines holding only spaces end a paragraph; a run of them opens just one new paragraph, and an
  // empty last paragraph is dropped, so empty text gives none.
  std::vector<std::vector<std::string>> paragraphs(1);
  for (const std::string& line : LinesOf(text)) {
    if (line.find_first_not_of(' ') == std::string::npos) {
      if (!paragraphs.back().empty()) paragraphs.emplace_back();
      continue;
    }
    paragraphs.back().push_back(line);
  }
  if (paragraphs.back().empty()) paragraphs.pop_back();
  return paragraphs;
}

// The words filled into lines of at most `width` characters (a longer word
// stands alone on its line).
std::vector<std::string> Filled(const std::string& text, std::size_t width) {
  std::vector<std::string> lines;
  std::istringstream words(text);
  std::string line;
  for (std::string word; words >> word;) {
    // At width 10, "ab cd efghijkl" fills to "ab cd" and "efghijkl", the long word alone and over
    // the width.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  // Text without words still gives one empty line, so a row always gets a line to print.
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

std::string JoinedWords(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) joined += (joined.empty() ? "" : " ") + line;
  return joined;
}

// TERM in the indent, TEXT wrapped from `column` on.
std::string RowText(const std::string& term, const std::string& text, std::size_t width, std::size_t column) {
  std::string row = std::string(kIndent, ' ') + term;
  if (text.empty()) return row + "\n";
  // "  -h, --help" is 12 characters, so at column 24 it gets 12 spaces; a term whose row would
  // leave fewer than two spaces before the column puts the text on the next line instead.
  row += row.size() + kGap <= column ? std::string(column - row.size(), ' ') : "\n" + std::string(column, ' ');
  const std::vector<std::string> lines = Filled(text, width - column);
  for (std::size_t i = 0; i < lines.size(); ++i) row += (i == 0 ? "" : std::string(column, ' ')) + lines[i] + "\n";
  return row;
}

std::string BlockText(const std::vector<std::string>& lines, std::size_t width, std::size_t column) {
  std::string text;
  for (const std::string& line : lines) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      text += line + "\n";
      continue;
    }
    // The term is what lies between the line's leading spaces and the tab.
    const std::string term = line.substr(line.find_first_not_of(' '), tab - line.find_first_not_of(' '));
    text += RowText(term, line.substr(tab + 1), width, column);
  }
  return text;
}

// Two leading spaces mark the line that starts a block.
bool Indented(const std::string& line) { return line.rfind("  ", 0) == 0; }

// Width 60 gives column 20; width 100 or more gives 24.
std::size_t TermColumn(std::size_t width) { return std::min(kWidestTermColumn, width / 3); }

}  // namespace

std::size_t HelpWidth() {
  const int columns = StdoutColumns();
  // Not a terminal (columns 0 or below) gives 80; a terminal of 30 columns still gets 40.
  if (columns <= 0) return kHelpWidthOffTerminal;
  return std::max(static_cast<std::size_t>(columns), kNarrowestHelpWidth);
}

std::string WrappedText(const std::string& text, std::size_t width, std::size_t column) {
  std::string wrapped;
  for (const std::vector<std::string>& paragraph : ParagraphsOf(text)) {
    if (!wrapped.empty()) wrapped += "\n";
    // Prose, then the block its first indented line starts (a list under a heading).
    const auto block = std::find_if(paragraph.begin(), paragraph.end(), Indented);
    // A paragraph that opens indented has no prose; one with no indented line makes an empty
    // block, which adds nothing.
    if (block != paragraph.begin()) {
      // The prose lines are joined and refilled, so their own line breaks are not kept.
      for (const std::string& line : Filled(JoinedWords({paragraph.begin(), block}), width)) wrapped += line + "\n";
    }
    wrapped += BlockText({block, paragraph.end()}, width, column);
  }
  return wrapped;
}

HelpFormatter::HelpFormatter(std::string usage, std::size_t width) : usage_(std::move(usage)), width_(width) {
  // column_width is CLI11's setter; column_width_ then gives the second column for every row.
  column_width(TermColumn(width));
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string, CLI::AppFormatMode mode) const {
  const std::string usageLead = "usage: ";
  std::string help;
  // The usage is filled to the width less "usage: ", and its later lines are indented by the same
  // seven spaces.
  for (const std::string& line : Filled(usage_, width_ - usageLead.size())) {
    help += (help.empty() ? usageLead : std::string(usageLead.size(), ' ')) + line + "\n";
  }
  if (!app->get_description().empty()) help += "\n" + WrappedText(app->get_description(), width_, column_width_);
  // Options of an unnamed group and positional arguments are left out of the groups.
  for (const std::string& group : app->get_groups()) {
    const std::vector<const CLI::Option*> options =
        app->get_options([&](const CLI::Option* option) { return option->get_group() == group && option->nonpositional(); });
    if (!group.empty() && !options.empty()) help += make_group(group, false, options);
  }
  help += make_subcommands(app, mode);
  if (!app->get_footer().empty()) help += "\n" + WrappedText(app->get_footer(), width_, column_width_);
  return help;
}

std::string HelpFormatter::make_group(std::string group, bool, std::vector<const CLI::Option*> options) const {
  // The group's heading, such as "Options:", passes through WrappedText like any prose.
  std::string text = "\n" + WrappedText(group + ":", width_, column_width_);
  for (const CLI::Option* option : options) text += make_option(option, false);
  return text;
}

std::string HelpFormatter::make_option_name(const CLI::Option* option, bool positional) const {
  std::string names = CLI::Formatter::make_option_name(option, positional);
  // CLI11 keeps a flag's default value with its name: "--trace{}".
  for (std::size_t brace = names.find('{'); brace != std::string::npos; brace = names.find('{', brace)) {
    names.erase(brace, names.find('}', brace) + 1 - brace);
  }
  // "-h,--help" becomes "-h, --help"; searching again from comma + 2 skips the space just
  // inserted.
  for (std::size_t comma = names.find(','); comma != std::string::npos; comma = names.find(',', comma + 2)) {
    names.insert(comma + 1, " ");
  }
  return names;
}

std::string HelpFormatter::make_option_opts(const CLI::Option* option) const {
  const std::string& text = option->get_option_text();
  // Option text that opens with "[=" is returned as it stands, so it follows the name with no
  // space.
  if (text.rfind("[=", 0) == 0) return text;
  return CLI::Formatter::make_option_opts(option);
}

std::string HelpFormatter::make_option(const CLI::Option* option, bool positional) const {
  return Row(make_option_name(option, positional) + make_option_opts(option), make_option_desc(option));
}

std::string HelpFormatter::make_subcommands(const CLI::App* app, CLI::AppFormatMode) const {
  std::string text;
  std::string group;
  for (const CLI::App* subcommand : app->get_subcommands({})) {
    // A heading is written whenever the group changes, none while it is empty, so subcommands
    // should be listed grouped together.
    if (subcommand->get_group() != group) {
      group = subcommand->get_group();
      text += "\n" + WrappedText(group + ":", width_, column_width_);
    }
    text += make_subcommand(subcommand);
  }
  return text;
}

std::string HelpFormatter::make_subcommand(const CLI::App* subcommand) const {
  return Row(subcommand->get_name(), subcommand->get_description());
}

std::string HelpFormatter::Row(const std::string& term, const std::string& text) const {
  return RowText(term, text, width_, column_width_);
}

std::string HelpOf(CLI::App& app, const std::string& usage, std::size_t width) {
  // The formatter replaces any the app had and stays with it after the call.
  app.formatter(std::make_shared<HelpFormatter>(usage, width));
  return app.help();
}

}  // namespace helpers
