// Sparkplug B payloads: what the edge node encodes reads back the same, its
// bytes carry the field numbers any host expects, and bytes that are no
// payload are refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gateway/sparkplug/payload.h"

namespace {

using namespace gateway::sparkplug;
using Bytes = std::vector<std::uint8_t>;

TEST(SparkplugPayload, WhatIsEncodedDecodesTheSame) {
  Metric birth;
  birth.name = "spindle_speed";
  birth.alias = 3;
  birth.timestamp = 1'765'620'000'123;
  birth.datatype = DataType::kUInt16;
  birth.value = std::uint32_t{1500};
  birth.properties = {{"engUnit", DataType::kString, std::string("rpm")}, {"scale", DataType::kDouble, 0.1}};
  Metric total;
  total.alias = 4;
  total.datatype = DataType::kInt64;
  total.value = std::uint64_t{0xFFFF'FFFF'FFFF'FFFEu};  // -2
  Metric unknown;
  unknown.alias = 5;
  unknown.datatype = DataType::kFloat;
  unknown.historical = true;  // a null value, sent from the store
  Metric rebirth;
  rebirth.name = "Node Control/Rebirth";
  rebirth.datatype = DataType::kBoolean;
  rebirth.value = false;
  const Payload payload{1'765'620'000'500, 255, {birth, total, unknown, rebirth}};

  const std::optional<Payload> decoded = Decode(Encode(payload));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, payload);
}

// A metric named "a", alias 5, data type Int32, value 7, in a payload of
// time 1 and sequence number 2, as the payload's field numbers lay it out.
TEST(SparkplugPayload, ItsBytesCarryTheDescribedFieldNumbers) {
  const Bytes expected{0x08, 0x01,                          // 1 timestamp: 1
                       0x12, 0x0B,                          // 2 metrics: 11 bytes
                       0x0A, 0x01, 'a',                     //   1 name
                       0x10, 0x05,                          //   2 alias
                       0x20, 0x03,                          //   4 datatype: Int32
                       0x50, 0x07,                          //   10 int_value
                       0x38, 0x00,                          //   7 is_null: false
                       0x18, 0x02};                         // 3 seq: 2
  Metric metric;
  metric.name = "a";
  metric.alias = 5;
  metric.datatype = DataType::kInt32;
  metric.value = std::uint32_t{7};
  const Payload payload{1, 2, {metric}};
  const std::optional<Payload> fromHand = Decode(expected);
  ASSERT_TRUE(fromHand);
  EXPECT_EQ(*fromHand, payload);
  const std::optional<Payload> again = Decode(Encode(payload));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, payload);
}

TEST(SparkplugPayload, BytesThatAreNoPayloadAreRefused) {
  const Bytes cases[] = {
      {0x12, 0x0A, 0x0A},      // a metric cut short
      {0x0A},                  // a tag without its field
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},  // a varint too long
  };
  for (const Bytes& bytes : cases) EXPECT_FALSE(Decode(bytes)) << bytes.size() << " bytes";
}

}  // namespace
