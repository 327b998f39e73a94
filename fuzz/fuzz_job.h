// The job of the gateway's fuzz targets: a plain register, a 32-bit scaled
// one, a float over two registers, all writable, and a bit.
#pragma once

inline constexpr char kFuzzJob[] = R"([line]
name = "fuzz"
[[group]]
interval_ms = 100
  [[group.tag]]
  name = "speed"
  address = "010120"
  writable = true
  [[group.tag]]
  name = "total"
  address = "010128"
  type = "i32"
  scale = 0.5
  writable = true
  [[group.tag]]
  name = "ratio"
  address = "020000"
  type = "f32"
  word_order = "lo-hi"
  writable = true
  [[group.tag]]
  name = "door"
  address = "01012103"
)";

