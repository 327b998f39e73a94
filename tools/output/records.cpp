/*
 * Builds typed fields and writes records of them as JSON lines, CSV or a table. Each field carries
 * an audience: JSON and CSV drop fields meant for people only, tables drop those meant for scripts
 * only. The JSON and CSV writers write and flush each record as it comes, while the table writer
 * keeps records until Finish and lays them out then, in aligned columns or as one name-value block
 * a record. FieldAddingWriter wraps another writer to append one field to each record.
 */
#include "output/records.h"

#include <algorithm>
#include <ostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/joined.h"
#include "helpers/line_text.h"

namespace tool {
namespace {

std::string TableText(const Field& field) {
  // Tables show booleans as yes/no; the value itself stays "true" or "false" for JSON and CSV.
  if (field.type == FieldType::kBoolean) return field.value == "true" ? "yes" : "no";
  return field.value;
}

std::string CsvCell(const std::string& text) {
  // Cells with a comma, quote or line break are quoted and inner quotes doubled: a"b becomes
  // "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::vector<const Field*> TableFields(const Record& record) {
  std::vector<const Field*> shown;
  for (const Field& field : record) {
    if (field.audience != Audience::kScripts) shown.push_back(&field);
  }
  return shown;
}

Record ScriptFields(const Record& record) {
  Record shown;
  for (const Field& field : record) {
    if (field.audience != Audience::kPeople) shown.push_back(field);
  }
  return shown;
}

class JsonWriter : public RecordWriter {
 public:
  explicit JsonWriter(std::ostream& out) : out_(out) {}
  // Each record gets a time if it has none and is flushed at once, one JSON object a line.
  void Write(const Record& record) override { out_ << JsonLine(Stamped(ScriptFields(record))) << '\n' << std::flush; }

 private:
  std::ostream& out_;
};

class FieldAddingWriter : public RecordWriter {
 public:
  FieldAddingWriter(std::unique_ptr<RecordWriter> writer, Field field)
      : writer_(std::move(writer)), field_(std::move(field)) {}
  void Write(const Record& record) override {
    // Copies the record so the caller's stays unchanged; the added field goes last.
    Record added = record;
    added.push_back(field_);
    writer_->Write(added);
  }
  void Finish() override { writer_->Finish(); }

 private:
  std::unique_ptr<RecordWriter> writer_;
  Field field_;
};

class CsvWriter : public RecordWriter {
 public:
  explicit CsvWriter(std::ostream& out) : out_(out) {}
  void Write(const Record& record) override {
    const Record fields = ScriptFields(record);
    // The heading is the first record's field names; later records are written under it as they
    // are.
    if (!headingWritten_) {
      WriteLine(fields, [](const Field& field) { return field.name; });
      headingWritten_ = true;
    }
    WriteLine(fields, [](const Field& field) { return field.value; });
    out_ << std::flush;
  }

 private:
  template <typename Cell>
  void WriteLine(const Record& record, Cell cell) {
    for (std::size_t i = 0; i < record.size(); ++i) {
      out_ << (i == 0 ? "" : ",") << CsvCell(cell(record[i]));
    }
    // CRLF ends every CSV line, the heading included.
    out_ << "\r\n";
  }

  std::ostream& out_;
  bool headingWritten_ = false;
};

class TableWriter : public RecordWriter {
 public:
  TableWriter(TableLayout layout, std::ostream& out) : layout_(layout), out_(out) {}
  // Kept until Finish, since column widths need every record.
  void Write(const Record& record) override { records_.push_back(record); }
  void Finish() override {
    if (layout_ == TableLayout::kColumns) {
      // TableLines reads the first record as its heading, so nothing is written without records.
      if (!records_.empty()) {
        for (const std::string& line : TableLines(records_)) out_ << line << '\n';
      }
    } else {
      WriteVertical();
    }
    // Cleared, so a second Finish does not write the same records again.
    records_.clear();
    out_ << std::flush;
  }

 private:
  void WriteVertical() {
    for (std::size_t r = 0; r < records_.size(); ++r) {
      if (r > 0) out_ << '\n';
      std::vector<const Field*> shown;
      std::size_t width = 0;
      for (const Field* field : TableFields(records_[r])) {
        // Empty fields are left out, and names are padded to the longest shown: with "machine" and
        // "block", "block:" gets 3 spaces.
        if (TableText(*field).empty()) continue;
        shown.push_back(field);
        width = std::max(width, field->name.size());
      }
      for (const Field* field : shown) {
        out_ << field->name << ':' << std::string(width - field->name.size() + 1, ' ') << TableText(*field) << '\n';
      }
    }
  }

  TableLayout layout_;
  std::ostream& out_;
  std::vector<Record> records_;
};

}  // namespace

Field TextField(std::string name, std::string value) {
  return Field{std::move(name), std::move(value), FieldType::kText, Audience::kEveryone, {}};
}

Field NumberField(std::string name, std::optional<long long> value) {
  // No value gives empty text, which JSON writes as null and tables leave blank.
  return Field{std::move(name), value ? std::to_string(*value) : "", FieldType::kNumber, Audience::kEveryone, {}};
}

Field DecimalField(std::string name, std::optional<double> value, int decimals) {
  std::string text = value ? fmt::format("{:.{}f}", *value, decimals) : "";
  return Field{std::move(name), std::move(text), FieldType::kNumber, Audience::kEveryone, {}};
}

Field NumberFieldText(std::string name, std::string text) {
  return Field{std::move(name), std::move(text), FieldType::kNumber, Audience::kEveryone, {}};
}

Field BooleanField(std::string name, bool value) {
  return Field{std::move(name), value ? "true" : "false", FieldType::kBoolean, Audience::kEveryone, {}};
}

Field ListField(std::string name, std::vector<Field> entries) {
  std::vector<std::string> texts;
  // An entry without a value shows as "-" in the joined text; the entries themselves are kept for
  // JSON.
  for (const Field& entry : entries) texts.push_back(entry.value.empty() ? "-" : entry.value);
  return Field{std::move(name), Joined(texts, " "), FieldType::kList, Audience::kEveryone, std::move(entries)};
}

Field NumberListField(std::string name, const std::vector<std::optional<long long>>& values) {
  std::vector<Field> entries;
  for (const std::optional<long long>& value : values) entries.push_back(NumberField("", value));
  return ListField(std::move(name), std::move(entries));
}

Field ForScriptsOnly(Field field) {
  field.audience = Audience::kScripts;
  return field;
}

Field ForPeopleOnly(Field field) {
  field.audience = Audience::kPeople;
  return field;
}

namespace {

// A number or a list without a value is null; a text without one is "".
nlohmann::ordered_json JsonValueOf(const Field& field) {
  switch (field.type) {
    case FieldType::kBoolean: return field.value == "true";
    case FieldType::kList: {
      if (field.entries.empty()) return nullptr;
      nlohmann::ordered_json array = nlohmann::ordered_json::array();
      for (const Field& entry : field.entries) array.push_back(JsonValueOf(entry));
      return array;
    }
    case FieldType::kNumber:
      if (field.value.empty()) return nullptr;
      // The text is parsed back, so "12.5" becomes the JSON number 12.5 rather than a string.
      return nlohmann::ordered_json::parse(field.value);
    case FieldType::kText: break;
  }
  return field.value;
}

}  // namespace

std::string JsonLine(const Record& record) {
  // Keys keep the record's order, and a later field with the same name overwrites the earlier one;
  // invalid UTF-8 is replaced instead of making dump throw, and other text is written as is.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const Field& field : record) object[field.name] = JsonValueOf(field);
  // Text from the driver or a port's description is not always UTF-8.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Record Stamped(Record record) {
  // A time already in the record, such as an exchange's, is kept; otherwise the current UTC time
  // goes first.
  const bool hasTime = std::any_of(record.begin(), record.end(), [](const Field& field) { return field.name == "time"; });
  if (!hasTime) record.insert(record.begin(), TextField("time", helpers::IsoUtc(std::chrono::system_clock::now())));
  return record;
}

std::vector<std::string> TableLines(const std::vector<Record>& records) {
  // The first record gives the heading and the column count; later records' fields beyond that
  // count are not shown.
  const std::vector<const Field*> heading = TableFields(records.front());
  std::vector<std::size_t> widths(heading.size(), 0);
  for (const Record& record : records) {
    const std::vector<const Field*> fields = TableFields(record);
    for (std::size_t c = 0; c < fields.size() && c < widths.size(); ++c) {
      widths[c] = std::max(widths[c], TableText(*fields[c]).size());
    }
  }
  auto line = [&](const Record* record) {
    const std::vector<const Field*> fields = record ? TableFields(*record) : heading;
    std::string text;
    for (std::size_t c = 0; c < fields.size() && c < widths.size(); ++c) {
      if (widths[c] == 0) continue;  // empty in every record
      const std::string cell = record ? TableText(*fields[c]) : fields[c]->name;
      // A column is as wide as its longest value or its name, whichever is longer.
      const std::size_t width = std::max(widths[c], heading[c]->name.size());
      const std::string pad(width - cell.size(), ' ');
      // Numbers are right-aligned, in the heading too, since the heading fields are the first
      // record's.
      const bool rightAligned = fields[c]->type == FieldType::kNumber;
      text += (text.empty() ? "" : "  ") + (rightAligned ? pad + cell : cell + pad);
    }
    // Drops the last column's trailing padding.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  };
  std::vector<std::string> lines{line(nullptr)};
  for (const Record& record : records) lines.push_back(line(&record));
  return lines;
}

std::unique_ptr<RecordWriter> MakeRecordWriter(Format format, TableLayout layout, std::ostream& out) {
  switch (format) {
    case Format::kJson: return std::make_unique<JsonWriter>(out);
    case Format::kCsv: return std::make_unique<CsvWriter>(out);
    case Format::kTable: break;
  }
  // kTable, and any format not named above, gets the table writer.
  return std::make_unique<TableWriter>(layout, out);
}

std::unique_ptr<RecordWriter> WithFieldAdded(std::unique_ptr<RecordWriter> writer, Field field) {
  // Wraps `writer` so that each record gets `field` appended last; Finish passes straight through.
  return std::make_unique<FieldAddingWriter>(std::move(writer), std::move(field));
}

}  // namespace tool
