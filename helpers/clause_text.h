// Messages made of clauses, some of them texts of libraries and peers
// ("The connection was lost."), joined one way by every program.
#pragma once

#include <string>
#include <string_view>

namespace helpers {

// `text` as a clause inside a longer message: without the full stop (and
// blanks) a library's sentence ends with, so that no ".;" or "..," shows.
std::string AsClause(std::string_view text);

// "first; then": the clauses of one message, `first` taken as a clause.
std::string JoinedClauses(std::string_view first, std::string_view then);

}  // namespace helpers
