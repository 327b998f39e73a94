// What the tool prints: records of named fields, written as an aligned table
// for people, or as JSON Lines or CSV for scripts.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tool {

enum class Format { kTable, kJson, kCsv };

enum class FieldType { kText, kNumber, kBoolean, kList };

// Who sees a field: tables are for people, JSON and CSV for scripts.
enum class Audience { kEveryone, kScripts, kPeople };

struct Field {
  std::string name;
  // Empty: no value (null in JSON, blank in a table). A list's entries
  // joined by spaces, as tables and CSV show it.
  std::string value;
  FieldType type = FieldType::kText;
  Audience audience = Audience::kEveryone;
  std::vector<Field> entries;  // a list's, each a text or a number; unnamed
};

using Record = std::vector<Field>;

Field TextField(std::string name, std::string value);
Field NumberField(std::string name, std::optional<long long> value);
Field DecimalField(std::string name, std::optional<double> value, int decimals);
// A number already written as text ("70000", "-1.5").
Field NumberFieldText(std::string name, std::string text);
Field BooleanField(std::string name, bool value);
// A JSON array of the entries (text or number fields, their names unused);
// without entries, no value.
Field ListField(std::string name, std::vector<Field> entries);
Field NumberListField(std::string name, const std::vector<std::optional<long long>>& values);
Field ForScriptsOnly(Field field);
Field ForPeopleOnly(Field field);

enum class TableLayout {
  kColumns,   // one row a record under a heading line
  kVertical,  // "name: value" lines, a blank line between records
};

class RecordWriter {
 public:
  virtual ~RecordWriter() = default;
  // JSON and CSV write each record at once; a table waits for Finish.
  virtual void Write(const Record& record) = 0;
  virtual void Finish() {}
};

std::unique_ptr<RecordWriter> MakeRecordWriter(Format format, TableLayout layout, std::ostream& out);
// Writes every record to `writer` with `field` added last.
std::unique_ptr<RecordWriter> WithFieldAdded(std::unique_ptr<RecordWriter> writer, Field field);

// The table text of `records` (they share their fields), one line each with a
// heading line first; a column that is empty in every record is left out.
// Used by writers and by live displays alike.
std::vector<std::string> TableLines(const std::vector<Record>& records);

// One JSON object: text fields as strings, numbers as numbers, booleans,
// lists as arrays, and null for a field without a value.
std::string JsonLine(const Record& record);
// The record with a "time" field (now, ISO-8601 UTC) first when it has none:
// every JSON record carries a time stamp.
Record Stamped(Record record);

}  // namespace tool
