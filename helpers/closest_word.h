// "Did you mean": the known word a mistyped one most likely stands for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace helpers {

// The word of `known` nearest to `typed` by edits (a letter added, dropped,
// changed, or two neighbours swapped), when it is near enough to be meant:
// at most one edit for words of up to four letters, a third of the word's
// length for longer ones. Ties go to the word listed first.
std::optional<std::string> ClosestWord(std::string_view typed, const std::vector<std::string>& known);

// " (did you mean \"read\"?)", or "" when no known word is near.
std::string DidYouMean(std::string_view typed, const std::vector<std::string>& known);

}  // namespace helpers
