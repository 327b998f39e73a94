// The least a serial program can do for a block read: write the 36-byte
// request, then wait and read until 36 bytes are back, waking for whatever
// has arrived. The yardstick the driver is held against: a raw descriptor,
// not the project's serial library, whose reads wait out the wire.
#pragma once

#include <string>

#include "sim/wire_frame.h"

class BareClient {
 public:
  explicit BareClient(const std::string& deviceName);  // throws when it cannot open it
  ~BareClient();
  BareClient(const BareClient&) = delete;
  BareClient& operator=(const BareClient&) = delete;
  // One block read of registers 120 to 129 of machine 1; false on a failure.
  bool RoundTrip();

 private:
  bool WriteRequest();
  int fd_ = -1;
  sim::FrameBytes request_;
  sim::WireFrame reply_{};
};
