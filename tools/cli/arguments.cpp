/*
 * Turns a command's words into Arguments with CLI11. ParseArguments registers each OptionInfo
 * through AddOption, each bound to a string of its own, and then parses. It rewrites any CLI11
 * error through Explain into a UsageError and copies the options given into a name-to-text map.
 * Value, Integer and Decimal read that map back, and HelpText registers the same options to render
 * a help page.
 */
#include "cli/arguments.h"

#include <cmath>
#include <cstdlib>
#include <memory>

#include <CLI/CLI.hpp>

#include "common/tool_error.h"
#include "helpers/closest_word.h"
#include "helpers/help_text.h"
#include "helpers/number_text.h"

namespace tool {
namespace {

// The usual one-letter spellings of some long options.
std::string NamesOf(const OptionInfo& option) {
  const std::string name = option.name;
  // Only these three options gain a short spelling; every other name is passed on as it is.
  if (name == "--help") return "-h," + name;
  if (name == "--verbose") return "-v," + name;
  if (name == "--version") return "-V," + name;
  return name;
}

// "" when `text` is a number in [min, max], else what it should be.
std::string NumberProblem(const std::string& text, long long min, long long max, const std::string& what) {
  const std::optional<long long> value = helpers::ReadNumber(text);
  // The range is inclusive at both ends.
  if (value && *value >= min && *value <= max) return "";
  return what + " must be a number from " + std::to_string(min) + " to " + std::to_string(max) + ", not \"" + text +
         "\"";
}

// What CLI11 reports, in the tool's words.
std::string Explain(const CLI::ParseError& error, const CLI::App& app, const std::vector<OptionInfo>& known) {
  // An unexpected word is reported as the first leftover CLI11 kept, with a suggestion from the
  // known option names.
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr && !app.remaining().empty()) {
    const std::string typed = app.remaining().front();
    std::vector<std::string> names;
    for (const OptionInfo& option : known) names.emplace_back(option.name);
    // Anything from '=' on is cut off first, so --verbos=2 is matched as --verbos.
    return "unknown option " + typed + helpers::DidYouMean(typed.substr(0, typed.find('=')), names);
  }
  const std::string text = error.what();
  // A check's own sentence, after CLI11's "NAME: ".
  if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) return text.substr(text.find(": ") + 2);
  for (const OptionInfo& option : known) {
    const std::string name = option.name;
    const std::string bare = name.substr(name.find_first_not_of('-'));
    // A message is about this option when it starts with the full name and a colon, or with the
    // name without dashes and a space.
    const bool about = text.rfind(name + ":", 0) == 0 || text.rfind(bare + " ", 0) == 0;
    if (!about) continue;
    // For a flag the complaint can only be a value it does not take; for any other option it is a
    // missing value.
    if (option.valueName == nullptr) return std::string(option.name) + " takes no value";
    return std::string(option.name) + " needs a value (" + option.valueName + ")";
  }
  return error.what();
}

// The option as CLI11 reads it, its value (or "" for a flag) into `value`.
CLI::Option* AddOption(CLI::App& app, const OptionInfo& option, std::string& value) {
  CLI::Option* added = nullptr;
  if (option.valueName == nullptr) {
    // disable_flag_override turns --flag=x into an error rather than a value.
    added = app.add_flag(NamesOf(option), value)->disable_flag_override();
  } else if (option.valueOptional) {
    // Only after '=': the next word is never taken for the value.
    added = app.add_flag(NamesOf(option) + "{}", value)->option_text(std::string("[=") + option.valueName + "]");
  } else {
    added = app.add_option(NamesOf(option), value)->type_name(option.valueName);
  }
  added->description(option.help);
  if (option.check) {
    // The validator passes the option's name to the check, and an empty return accepts the value.
    added->check(CLI::Validator(
        [check = option.check, name = std::string(option.name)](std::string& value) { return check(name, value); }, ""));
  }
  // When an option is given twice, the last value wins.
  return added->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

}  // namespace

std::optional<std::string> Arguments::Value(std::string_view name) const {
  const auto found = options.find(name);
  if (found == options.end()) return std::nullopt;
  return found->second;
}

std::optional<long long> Arguments::Integer(std::string_view name) const {
  const std::optional<std::string> text = Value(name);
  return text ? helpers::ReadNumber(*text) : std::nullopt;
}

std::optional<double> Arguments::Decimal(std::string_view name) const {
  const std::optional<std::string> text = Value(name);
  return text ? ReadDecimal(*text) : std::nullopt;
}

ValueCheck NumberCheck(long long min, long long max, std::string reason) {
  return [min, max, reason](const std::string& name, const std::string& value) {
    const std::string problem = NumberProblem(value, min, max, name);
    // The reason is appended only to a real problem: 0 against a 1-to-10 check reads "name must be
    // a number from 1 to 10, not "0": reason".
    return problem.empty() || reason.empty() ? problem : problem + ": " + reason;
  };
}

ValueCheck DecimalCheck() {
  return [](const std::string& name, const std::string& value) {
    return ReadDecimal(value) ? "" : name + " must be a decimal number, not \"" + value + "\"";
  };
}

ValueCheck NameCheck(bool (*known)(const std::string& value), const char* names) {
  return [known, names](const std::string& name, const std::string& value) {
    return known(value) ? "" : name + " is " + names + ", not \"" + value + "\"";
  };
}

std::optional<double> ReadDecimal(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // Empty text, trailing characters and infinite or NaN results are refused.
  if (text.empty() || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

Arguments ParseArguments(const std::vector<std::string>& words, const std::vector<OptionInfo>& known) {
  CLI::App app;
  // Called with no argument, set_help_flag leaves CLI11 with no help flag of its own.
  app.set_help_flag();  // --help is one of `known` where a command takes it
  app.allow_extras(false);
  // A flag's value, or "" when it was given without one.
  std::vector<std::unique_ptr<std::string>> values;
  std::vector<CLI::Option*> added;
  for (const OptionInfo& option : known) {
    // Each string sits behind a unique_ptr so that the reference AddOption binds stays valid as
    // the vector grows.
    values.push_back(std::make_unique<std::string>());
    added.push_back(AddOption(app, option, *values.back()));
  }
  Arguments arguments;
  app.add_option("words", arguments.positionals);
  try {
    // CLI11's vector form of parse takes the words last first, hence the reversal.
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    throw UsageError(Explain(error, app, known));
  }
  for (std::size_t i = 0; i < known.size(); ++i) {
    // Options that were not given stay out of the map, so Value returns nullopt for them.
    if (added[i]->count() == 0) continue;
    // A flag without a value reads back as CLI11's "true"; the tool's flags hold "".
    const bool plainFlag = known[i].valueName == nullptr;
    arguments.options[known[i].name] = plainFlag ? "" : *values[i];
  }
  return arguments;
}

std::string HelpText(const HelpPage& page, std::size_t width) {
  CLI::App app(page.description);
  app.set_help_flag();
  app.footer(page.footer);
  std::string unused;
  for (const HelpGroup& group : page.groups) {
    // Every option shares one string that is never parsed; it is there only because AddOption
    // needs one.
    for (const OptionInfo& option : group.options) AddOption(app, option, unused)->group(group.title);
  }
  for (const auto& [name, summary] : page.commands) app.add_subcommand(name, summary)->group("commands");
  return helpers::HelpOf(app, page.usage, width);
}

long long ParseInteger(const std::string& text, long long min, long long max, const std::string& what) {
  const std::string problem = NumberProblem(text, min, max, what);
  if (!problem.empty()) throw UsageError(problem);
  // An empty problem means ReadNumber already gave a value within the range.
  return *helpers::ReadNumber(text);
}

}  // namespace tool
