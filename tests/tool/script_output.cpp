/*
 * Parses the tool's script output inside tests: JsonReader reads one JSON object from a single
 * line, CsvCells splits one CSV row, and Lines splits text at line ends for ParseJsonLines.
 * JsonReader moves one cursor through the text. Object calls String and Value, Value calls Array
 * and String, and each returns nullopt at the first character it cannot take, so a caller gets a
 * whole record or none. ParseJsonLines and ParseCsv report a bad line or a short row as a gtest
 * failure and keep what they could read. JsonText, JsonNumber and the other builders make values
 * that compare equal to what the reader returns.
 */
#include "tool/script_output.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

// Holds a reference to the text, not a copy, so the string must outlive the reader.
// ParseJsonObject meets this by using the reader within one expression.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : text_(text) {}

  // No whitespace is skipped anywhere, so {"a": 1}, with a space after the colon, is refused
  // because Value finds no value at the space.
  std::optional<JsonRecord> Object() {
    JsonRecord record;
    if (!Take('{')) return std::nullopt;
    // {} is accepted only when nothing follows it.
    if (Take('}')) return AtEnd() ? std::optional<JsonRecord>(record) : std::nullopt;
    do {
      std::optional<std::string> name = String();
      if (!name || !Take(':')) return std::nullopt;
      std::optional<JsonValue> value = Value();
      // A repeated name refuses the whole object; a later value never replaces an earlier one.
      if (!value || record.count(*name) != 0) return std::nullopt;
      record.emplace(*name, *value);
    } while (Take(','));
    // Text after the closing brace, as in {"a":1}x, refuses the object.
    if (!Take('}') || !AtEnd()) return std::nullopt;
    return record;
  }

 private:
  // Consumes `c` only when it is the next character. At the end of the text it takes nothing and
  // returns false.
  bool Take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  // Digits, and a decimal point among them where `withPoint`; false when none.
  bool TakeDigits(bool withPoint) {
    const std::size_t start = at_;
    while (at_ < text_.size() &&
           (std::isdigit(static_cast<unsigned char>(text_[at_])) || (withPoint && text_[at_] == '.'))) {
      ++at_;
    }
    return at_ > start;
  }

  // At the end of the text, compare sees a shorter substring, so a cut-off "nul" is not taken.
  bool TakeWord(const std::string& word) {
    if (text_.compare(at_, word.size(), word) != 0) return false;
    at_ += word.size();
    return true;
  }

  bool AtEnd() const { return at_ == text_.size(); }

  std::optional<std::string> String() {
    if (!Take('"')) return std::nullopt;
    std::string value;
    while (at_ < text_.size() && text_[at_] != '"') {
      char c = text_[at_++];
      // Raw control characters are refused inside a string, as JSON requires; they have to arrive
      // escaped.
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c == '\\') {
        // A backslash as the last character has nothing to escape and refuses the string.
        if (at_ >= text_.size()) return std::nullopt;
        const char escaped = text_[at_++];
        if (escaped == 'n') c = '\n';
        else if (escaped == 'r') c = '\r';
        else if (escaped == 't') c = '\t';
        else if (escaped == '"' || escaped == '\\' || escaped == '/') c = escaped;
        else if (escaped == 'u' && at_ + 4 <= text_.size()) {
          c = static_cast<char>(std::stoi(text_.substr(at_, 4), nullptr, 16));
          at_ += 4;
        } else {
          return std::nullopt;
        }
      }
      value += c;
    }
    // A string with no closing quote is refused.
    if (!Take('"')) return std::nullopt;
    return value;
  }

  // Called after '[' has been taken. Entries must be scalars: an array inside an array refuses the
  // whole value.
  std::optional<JsonValue> Array() {
    JsonValue array = JsonArray({});
    if (Take(']')) return array;
    do {
      std::optional<JsonValue> entry = Value();
      if (!entry || entry->kind == JsonValue::Kind::kArray) return std::nullopt;
      array.entries.push_back(*entry);
    } while (Take(','));
    if (!Take(']')) return std::nullopt;
    return array;
  }

  // Strings and arrays are chosen by their first character and the three words by their spelling.
  // Anything else must be a number.
  std::optional<JsonValue> Value() {
    if (Take('[')) return Array();
    if (at_ < text_.size() && text_[at_] == '"') {
      std::optional<std::string> text = String();
      if (!text) return std::nullopt;
      return JsonText(*text);
    }
    if (TakeWord("null")) return JsonNull();
    if (TakeWord("true")) return JsonValue{JsonValue::Kind::kBoolean, "true", {}};
    if (TakeWord("false")) return JsonValue{JsonValue::Kind::kBoolean, "false", {}};
    // A number is an optional minus, digits that may hold a point, and an optional exponent. Its
    // text is kept as written, so "1.50" and "1.5" compare unequal.
    const std::size_t start = at_;
    Take('-');
    TakeDigits(true);
    // An exponent, as shortest float forms use: 6.019505e-34.
    if (Take('e') || Take('E')) {
      if (!Take('-')) Take('+');
      if (!TakeDigits(false)) return std::nullopt;
    }
    // Refuses an empty number and a lone minus. For "-", the cursor moves one place onto the '-',
    // so the character before it is '-'.
    if (at_ == start || text_[at_ - 1] == '-') return std::nullopt;
    return JsonNumber(text_.substr(start, at_ - start));
  }

  const std::string& text_;
  std::size_t at_ = 0;
};

// The cells of the CSV line that starts at `*consumed`; moves past its end.
std::vector<std::string> CsvCells(const std::string& text, std::size_t* consumed) {
  // Starts with one empty cell, so an empty line gives one cell. Inside quotes, commas and bare
  // line ends stay in the cell. For a,"b,""c""" the cells are a and b,"c".
  std::vector<std::string> cells(1);
  bool quoted = false;
  std::size_t i = *consumed;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cells.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cells.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      cells.emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // Moves past both the \r and the \n and breaks, skipping the loop's increment, so `i` lands
      // at the next row. A bare \n does not end a row.
      i += 2;
      break;
    } else {
      cells.back() += c;
    }
  }
  *consumed = i;
  return cells;
}

}  // namespace

JsonValue JsonText(const std::string& text) { return JsonValue{JsonValue::Kind::kString, text, {}}; }
JsonValue JsonNumber(const std::string& text) { return JsonValue{JsonValue::Kind::kNumber, text, {}}; }
JsonValue JsonNull() { return JsonValue{JsonValue::Kind::kNull, "", {}}; }
JsonValue JsonArray(std::vector<JsonValue> entries) { return JsonValue{JsonValue::Kind::kArray, "", std::move(entries)}; }

// Each number is written with std::to_string, so the result matches what the reader gives for
// plain integers such as "-3".
JsonValue JsonNumbers(const std::vector<long long>& numbers) {
  std::vector<JsonValue> entries;
  for (long long number : numbers) entries.push_back(JsonNumber(std::to_string(number)));
  return JsonArray(std::move(entries));
}

std::optional<JsonRecord> ParseJsonObject(const std::string& line) { return JsonReader(line).Object(); }

// One record for each line. A final line end adds no empty line, but a blank line in the middle is
// not an object and fails the test.
std::vector<JsonRecord> ParseJsonLines(const std::string& text) {
  std::vector<JsonRecord> records;
  for (const std::string& line : Lines(text)) {
    std::optional<JsonRecord> record = ParseJsonObject(line);
    EXPECT_TRUE(record.has_value()) << "not a JSON object: " << line;
    if (record) records.push_back(*record);
  }
  return records;
}

// The first row names the columns. A short row fills only the names it has, and cells beyond the
// heading are dropped. Empty text gives a heading of one empty name and no rows.
std::vector<CsvRow> ParseCsv(const std::string& text) {
  std::size_t at = 0;
  const std::vector<std::string> heading = CsvCells(text, &at);
  std::vector<CsvRow> rows;
  while (at < text.size()) {
    const std::vector<std::string> cells = CsvCells(text, &at);
    EXPECT_EQ(cells.size(), heading.size()) << "a CSV row without as many cells as the heading";
    CsvRow row;
    for (std::size_t i = 0; i < heading.size() && i < cells.size(); ++i) row[heading[i]] = cells[i];
    rows.push_back(row);
  }
  return rows;
}

// Splits at \n and drops one \r before it. "a\n\nb" gives a, an empty line and b; "a\n" gives only
// a.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}
