// Sparkplug B payloads as the edge node builds and reads them: metrics with
// their names or aliases, data types, time stamps and values, and property
// sets; encoded to and decoded from protobuf by Debian's protobuf-c.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace gateway::sparkplug {

// The data types of metrics and properties, numbered as the payload says.
enum class DataType : std::uint32_t {
  kInt8 = 1,
  kInt16 = 2,
  kInt32 = 3,
  kInt64 = 4,
  kUInt8 = 5,
  kUInt16 = 6,
  kUInt32 = 7,
  kUInt64 = 8,
  kFloat = 9,
  kDouble = 10,
  kBoolean = 11,
  kString = 12,
  kDateTime = 13,
  kText = 14,
};

// A value as the payload carries it: 32-bit types (signed ones as their two's
// complement) in the 32-bit field, 64-bit types and date-times in the 64-bit
// one; none for a null value.
using Value = std::variant<std::monostate, std::uint32_t, std::uint64_t, float, double, bool, std::string>;

struct Property {
  std::string key;
  DataType type = DataType::kString;
  Value value;

  bool operator==(const Property&) const = default;
};

struct Metric {
  std::optional<std::string> name;  // in births; data may name a metric by alias alone
  std::optional<std::uint64_t> alias;
  std::optional<std::uint64_t> timestamp;  // ms since the epoch, UTC
  std::optional<DataType> datatype;
  bool historical = false;
  bool transient = false;
  std::vector<Property> properties;
  Value value;  // monostate: the metric is null

  bool operator==(const Metric&) const = default;
};

struct Payload {
  std::optional<std::uint64_t> timestamp;
  std::optional<std::uint64_t> seq;
  std::vector<Metric> metrics;

  bool operator==(const Payload&) const = default;
};

// "UInt16", ..., or "data type N" for a number the node does not know.
std::string NameOf(DataType type);

std::vector<std::uint8_t> Encode(const Payload& payload);
// None when the bytes are no payload.
std::optional<Payload> Decode(std::span<const std::uint8_t> bytes);

}  // namespace gateway::sparkplug
