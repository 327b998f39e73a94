/*
 * Finds the known word nearest to a mistyped one, for "did you mean" hints. ClosestWord runs the
 * edit distance against every known word, keeps the first strictly best one inside an allowance
 * set by the typed word's length, and DidYouMean turns the result into a ready clause or "".
 */
#include "helpers/closest_word.h"

#include <algorithm>
#include <cstddef>

namespace helpers {
namespace {

// Edits from `a` to `b`, a swap of two neighbours counting as one.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  // d[i][j] holds the edits from the first i letters of `a` to the first j of `b`; the first row
  // and column count pure insertions or deletions.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t changed = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + changed});
      // A swap of neighbours costs one: "ab" to "ba" is 2 by the plain steps but d[0][0] + 1 = 1
      // here.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

std::size_t EditsAllowed(std::string_view word) {
  constexpr std::size_t kShortWord = 4;
  // "read" (4 letters) allows 1 edit, a 5-letter word also 1, "machines" (8) allows 2.
  return word.size() <= kShortWord ? 1 : word.size() / 3;
}

}  // namespace

std::optional<std::string> ClosestWord(std::string_view typed, const std::vector<std::string>& known) {
  std::optional<std::string> closest;
  // Starting one above the allowance means a word is taken only when within it.
  std::size_t best = EditsAllowed(typed) + 1;
  for (const std::string& word : known) {
    const std::size_t distance = EditDistance(typed, word);
    if (distance < best) {
      best = distance;
      closest = word;
    }
  }
  return closest;
}

std::string DidYouMean(std::string_view typed, const std::vector<std::string>& known) {
  const std::optional<std::string> closest = ClosestWord(typed, known);
  return closest ? " (did you mean \"" + *closest + "\"?)" : "";
}

}  // namespace helpers
