/*
 * Trims a library's sentence into a clause and joins two clauses with a semicolon.
 */
#include "helpers/clause_text.h"

namespace helpers {

std::string AsClause(std::string_view text) {
  // "Lost. " gives "Lost"; text made only of dots and blanks gives "".
  const std::size_t end = text.find_last_not_of(". \t\r\n");
  return std::string(end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1));
}

std::string JoinedClauses(std::string_view first, std::string_view then) {
  return AsClause(first) + "; " + std::string(then);
}

}  // namespace helpers
