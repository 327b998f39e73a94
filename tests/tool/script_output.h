// Readers for the tool's output for scripts: JSON Lines of objects whose
// values are strings, numbers, booleans, null or arrays of those, and CSV
// with a heading line. A malformed line fails the test.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

struct JsonValue {
  enum class Kind { kString, kNumber, kBoolean, kNull, kArray } kind;
  std::string text;  // a string unescaped; a number or boolean as written
  std::vector<JsonValue> entries;  // an array's
  bool operator==(const JsonValue&) const = default;
};

using JsonRecord = std::map<std::string, JsonValue>;

// Null when `line` is not one JSON object of such values.
std::optional<JsonRecord> ParseJsonObject(const std::string& line);
std::vector<JsonRecord> ParseJsonLines(const std::string& text);

JsonValue JsonText(const std::string& text);
JsonValue JsonNumber(const std::string& text);
JsonValue JsonNull();
JsonValue JsonArray(std::vector<JsonValue> entries);
JsonValue JsonNumbers(const std::vector<long long>& numbers);

// Each row a map from the heading's names to the cells.
using CsvRow = std::map<std::string, std::string>;
std::vector<CsvRow> ParseCsv(const std::string& text);

// The lines of `text`, without their line ends.
std::vector<std::string> Lines(const std::string& text);
