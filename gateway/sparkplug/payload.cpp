/*
 * Converts between the gateway's Payload and the C records protobuf-c generates for the Sparkplug
 * payload message. Encoding builds a Packing that mirrors each Metric and its property set as C
 * records, which point into the Payload's own strings and into vectors the Packing owns. It then
 * packs them into a buffer of exactly the size protobuf-c computes, so the Payload must outlive
 * the Packing. Decoding unpacks with protobuf-c's default allocator, copies every field into owned
 * C++ values through MetricOf and PropertiesOf, and frees the unpacked tree before it returns.
 * SetValue and ValueOf are templates over both record kinds, so metrics and property values map
 * their value fields the same way.
 */
#include "gateway/sparkplug/payload.h"

#include <iterator>
#include <memory>

#include "sparkplug_payload.pb-c.h"

namespace gateway::sparkplug {
namespace {

using CPayload = Torva__Sparkplug__Payload;
using CMetric = Torva__Sparkplug__Payload__Metric;
using CPropertySet = Torva__Sparkplug__Payload__PropertySet;
using CPropertyValue = Torva__Sparkplug__Payload__PropertyValue;

// protobuf-c takes strings as char*; packing only reads them.
char* Text(const std::string& text) { return const_cast<char*>(text.c_str()); }

// Which of its fields a record holding one value (a metric, a property's
// value) uses: the same fields in both, under cases of their own.
template <typename CRecord>
struct ValueCases;

// The metric record's value cases, picked when SetValue or ValueOf is given a CMetric.
template <>
struct ValueCases<CMetric> {
  static constexpr auto kInt = TORVA__SPARKPLUG__PAYLOAD__METRIC__VALUE_INT_VALUE;
  static constexpr auto kLong = TORVA__SPARKPLUG__PAYLOAD__METRIC__VALUE_LONG_VALUE;
  static constexpr auto kFloat = TORVA__SPARKPLUG__PAYLOAD__METRIC__VALUE_FLOAT_VALUE;
  static constexpr auto kDouble = TORVA__SPARKPLUG__PAYLOAD__METRIC__VALUE_DOUBLE_VALUE;
  static constexpr auto kBoolean = TORVA__SPARKPLUG__PAYLOAD__METRIC__VALUE_BOOLEAN_VALUE;
  static constexpr auto kString = TORVA__SPARKPLUG__PAYLOAD__METRIC__VALUE_STRING_VALUE;
};

// The property value record's value cases, picked when SetValue or ValueOf is given a
// CPropertyValue.
template <>
struct ValueCases<CPropertyValue> {
  static constexpr auto kInt = TORVA__SPARKPLUG__PAYLOAD__PROPERTY_VALUE__VALUE_INT_VALUE;
  static constexpr auto kLong = TORVA__SPARKPLUG__PAYLOAD__PROPERTY_VALUE__VALUE_LONG_VALUE;
  static constexpr auto kFloat = TORVA__SPARKPLUG__PAYLOAD__PROPERTY_VALUE__VALUE_FLOAT_VALUE;
  static constexpr auto kDouble = TORVA__SPARKPLUG__PAYLOAD__PROPERTY_VALUE__VALUE_DOUBLE_VALUE;
  static constexpr auto kBoolean = TORVA__SPARKPLUG__PAYLOAD__PROPERTY_VALUE__VALUE_BOOLEAN_VALUE;
  static constexpr auto kString = TORVA__SPARKPLUG__PAYLOAD__PROPERTY_VALUE__VALUE_STRING_VALUE;
};

// A null value sets no field.
template <typename CRecord>
void SetValue(const Value& value, CRecord& out) {
  using Cases = ValueCases<CRecord>;
  // Signed 32-bit types already arrive as their two's complement in uint32_t, so Int8 to UInt32
  // all land in int_value. The record's datatype or type field tells the reader which one it is.
  if (const auto* word = std::get_if<std::uint32_t>(&value)) {
    out.value_case = Cases::kInt;
    out.int_value = *word;
  } else if (const auto* wide = std::get_if<std::uint64_t>(&value)) {
    // uint64_t carries Int64, UInt64 and DateTime alike.
    out.value_case = Cases::kLong;
    out.long_value = *wide;
  } else if (const auto* single = std::get_if<float>(&value)) {
    out.value_case = Cases::kFloat;
    out.float_value = *single;
  } else if (const auto* number = std::get_if<double>(&value)) {
    out.value_case = Cases::kDouble;
    out.double_value = *number;
  } else if (const auto* flag = std::get_if<bool>(&value)) {
    out.value_case = Cases::kBoolean;
    out.boolean_value = *flag;
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    out.value_case = Cases::kString;
    // The record borrows the std::string's buffer, so it stays valid only while that string lives
    // unchanged.
    out.string_value = Text(*text);
  }
}

// Reverses SetValue: the value case picks the alternative, so an Int8 comes back as uint32_t and a
// DateTime as uint64_t, and the caller reads it by its datatype. An unset case, or a string case
// with a null pointer, gives monostate, a null value.
template <typename CRecord>
Value ValueOf(const CRecord& record) {
  using Cases = ValueCases<CRecord>;
  if (record.value_case == Cases::kInt) return record.int_value;
  if (record.value_case == Cases::kLong) return record.long_value;
  if (record.value_case == Cases::kFloat) return record.float_value;
  if (record.value_case == Cases::kDouble) return record.double_value;
  // protobuf-c keeps a boolean as an int; comparing it with zero makes the variant take its bool
  // alternative.
  if (record.value_case == Cases::kBoolean) return record.boolean_value != 0;
  if (record.value_case == Cases::kString && record.string_value != nullptr) return std::string(record.string_value);
  return std::monostate{};
}

// The C records of one payload while it is packed: they point into the
// payload's own strings and into each other, so they live together.
class Packing {
 public:
  explicit Packing(const Payload& payload) {
    // metrics_ is filled completely before any pointer to its elements is taken, because a
    // push_back that grew the vector would move the records and leave earlier pointers dangling.
    metrics_.reserve(payload.metrics.size());
    for (const Metric& metric : payload.metrics) metrics_.push_back(MetricOf(metric));
    for (CMetric& metric : metrics_) metricPointers_.push_back(&metric);
    // An empty optional clears its has_ flag, so the field is left out of the packed bytes and the
    // 0 written beside it is never sent.
    root_.has_timestamp = payload.timestamp.has_value();
    root_.timestamp = payload.timestamp.value_or(0);
    root_.has_seq = payload.seq.has_value();
    root_.seq = payload.seq.value_or(0);
    // root_ points at metricPointers_.data(), and the records point into metrics_ and properties_.
    // None of these may change after construction, and a copy of a Packing would still point into
    // this one's vectors.
    root_.n_metrics = metricPointers_.size();
    root_.metrics = metricPointers_.data();
  }

  // The buffer is sized by protobuf-c's get_packed_size, so pack writes exactly bytes.size()
  // bytes. A payload with no timestamp, seq or metrics packs to zero bytes.
  std::vector<std::uint8_t> Bytes() const {
    std::vector<std::uint8_t> bytes(torva__sparkplug__payload__get_packed_size(&root_));
    torva__sparkplug__payload__pack(&root_, bytes.data());
    return bytes;
  }

 private:
  // One metric's property set, with keys and values as parallel arrays the set points into. Each
  // Properties sits behind a unique_ptr, so its address stays put when properties_ grows.
  struct Properties {
    CPropertySet set = TORVA__SPARKPLUG__PAYLOAD__PROPERTY_SET__INIT;
    std::vector<char*> keys;
    std::vector<CPropertyValue> values;
    std::vector<CPropertyValue*> valuePointers;
  };

  // Copies a Metric into a C record that borrows its name and string value. A missing datatype
  // writes kString's number, but with has_datatype false that number is not sent. historical and
  // transient are sent only when true.
  CMetric MetricOf(const Metric& metric) {
    CMetric out = TORVA__SPARKPLUG__PAYLOAD__METRIC__INIT;
    out.name = metric.name ? Text(*metric.name) : nullptr;
    out.has_alias = metric.alias.has_value();
    out.alias = metric.alias.value_or(0);
    out.has_timestamp = metric.timestamp.has_value();
    out.timestamp = metric.timestamp.value_or(0);
    out.has_datatype = metric.datatype.has_value();
    out.datatype = static_cast<std::uint32_t>(metric.datatype.value_or(DataType::kString));
    out.has_is_historical = metric.historical;
    out.is_historical = metric.historical;
    out.has_is_transient = metric.transient;
    out.is_transient = metric.transient;
    // A monostate value is flagged is_null, and SetValue then leaves value_case unset, so a null
    // metric carries no value field.
    out.has_is_null = std::holds_alternative<std::monostate>(metric.value);
    out.is_null = out.has_is_null;
    SetValue(metric.value, out);
    // Only a metric with properties gets a set; otherwise properties stays null from the INIT
    // macro and nothing is packed for it.
    if (!metric.properties.empty()) out.properties = PropertiesOf(metric.properties);
    return out;
  }

  // Builds the set inside a Properties that properties_ keeps for the Packing's life, and returns
  // a pointer into it.
  CPropertySet* PropertiesOf(const std::vector<Property>& properties) {
    Properties& kept = *properties_.emplace_back(std::make_unique<Properties>());
    kept.values.reserve(properties.size());
    for (const Property& property : properties) {
      kept.keys.push_back(Text(property.key));
      CPropertyValue value = TORVA__SPARKPLUG__PAYLOAD__PROPERTY_VALUE__INIT;
      // Every property value states its type, since Int16 and UInt32, for example, share int_value
      // and only the type tells them apart.
      value.has_type = 1;
      value.type = static_cast<std::uint32_t>(property.type);
      value.has_is_null = std::holds_alternative<std::monostate>(property.value);
      value.is_null = value.has_is_null;
      SetValue(property.value, value);
      kept.values.push_back(value);
    }
    // The pointers are taken only after the loop, once values is complete and will not reallocate.
    for (CPropertyValue& value : kept.values) kept.valuePointers.push_back(&value);
    kept.set.n_keys = kept.keys.size();
    kept.set.keys = kept.keys.data();
    kept.set.n_values = kept.valuePointers.size();
    kept.set.values = kept.valuePointers.data();
    return &kept.set;
  }

  CPayload root_ = TORVA__SPARKPLUG__PAYLOAD__INIT;
  std::vector<CMetric> metrics_;
  std::vector<CMetric*> metricPointers_;
  std::vector<std::unique_ptr<Properties>> properties_;
};

// A null set, as for an absent one, gives no properties. Pairs are read up to the shorter of keys
// and values, so 3 keys and 2 values give 2 properties. Keys are copied into std::string and
// outlive the unpacked tree.
std::vector<Property> PropertiesOf(const CPropertySet* set) {
  std::vector<Property> properties;
  if (set == nullptr) return properties;
  for (std::size_t i = 0; i < set->n_keys && i < set->n_values; ++i) {
    const CPropertyValue& value = *set->values[i];
    // The type number is taken as sent; NameOf shows a number DataType does not name as "data type
    // N".
    properties.push_back(Property{set->keys[i], static_cast<DataType>(value.type), ValueOf(value)});
  }
  return properties;
}

// Copies a decoded metric into owned values. An absent has_ flag leaves its optional empty, and
// historical and transient are true only when present and set. is_null is not read, because a
// metric with no value case comes back as monostate either way.
Metric MetricOf(const CMetric& in) {
  Metric metric;
  if (in.name != nullptr) metric.name = in.name;
  if (in.has_alias) metric.alias = in.alias;
  if (in.has_timestamp) metric.timestamp = in.timestamp;
  if (in.has_datatype) metric.datatype = static_cast<DataType>(in.datatype);
  metric.historical = in.has_is_historical && in.is_historical;
  metric.transient = in.has_is_transient && in.is_transient;
  metric.properties = PropertiesOf(in.properties);
  metric.value = ValueOf(in);
  return metric;
}

}  // namespace

std::string NameOf(DataType type) {
  // Indexed by the type's number minus 1, since DataType starts at Int8 = 1. Zero and anything
  // past Text (14) fall through, so 15 gives "data type 15".
  static constexpr const char* kNames[] = {"Int8",  "Int16",  "Int32",   "Int64",  "UInt8",    "UInt16", "UInt32",
                                           "UInt64", "Float", "Double", "Boolean", "String", "DateTime", "Text"};
  const auto number = static_cast<std::uint32_t>(type);
  if (number >= 1 && number <= std::size(kNames)) return kNames[number - 1];
  return "data type " + std::to_string(number);
}

// The temporary Packing lives to the end of this full expression, while the payload whose strings
// it borrows is still there.
std::vector<std::uint8_t> Encode(const Payload& payload) { return Packing(payload).Bytes(); }

std::optional<Payload> Decode(std::span<const std::uint8_t> bytes) {
  // protobuf-c returns null for bytes that do not parse. The null allocator picks its default, the
  // same one passed to free_unpacked below.
  CPayload* unpacked = torva__sparkplug__payload__unpack(nullptr, bytes.size(), bytes.data());
  if (unpacked == nullptr) return std::nullopt;
  Payload payload;
  if (unpacked->has_timestamp) payload.timestamp = unpacked->timestamp;
  if (unpacked->has_seq) payload.seq = unpacked->seq;
  for (std::size_t i = 0; i < unpacked->n_metrics; ++i) payload.metrics.push_back(MetricOf(*unpacked->metrics[i]));
  // By now every field has been copied out, so freeing the tree leaves payload whole.
  torva__sparkplug__payload__free_unpacked(unpacked, nullptr);
  return payload;
}

}  // namespace gateway::sparkplug
