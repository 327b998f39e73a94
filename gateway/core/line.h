// The line as the gateway uses it: block reads, register writes and the
// driver's tables. In a running gateway a driver session (SessionLine); in
// the gateway's own tests whatever plays a line.
#pragma once

#include <cstdint>
#include <optional>

#include "hostlib/driver_session.h"

namespace gateway {

class Line {
 public:
  virtual ~Line() = default;
  virtual hostside::BlockRead ReadBlock(int machine, int firstRegister) = 0;
  virtual hostside::WriteResult WriteRegister(int machine, int registerNumber, std::uint16_t value) = 0;
  virtual std::optional<std::uint16_t> StatusWord(int machine) = 0;
  virtual std::optional<std::uint16_t> CommFlag(int machine) = 0;
  // Serves a disabled machine again: its next request goes on the line.
  virtual void Enable(int machine) = 0;
  virtual int timeoutMs() const = 0;
};

// The driver, through the host library's session (and so through KelMain).
class SessionLine final : public Line {
 public:
  explicit SessionLine(hostside::DriverSession& session) : session_(session) {}

  hostside::BlockRead ReadBlock(int machine, int firstRegister) override {
    return session_.ReadBlock(machine, firstRegister);
  }
  hostside::WriteResult WriteRegister(int machine, int registerNumber, std::uint16_t value) override {
    return session_.WriteRegisters(machine, registerNumber, {&value, 1});
  }
  std::optional<std::uint16_t> StatusWord(int machine) override { return session_.StatusWord(machine); }
  std::optional<std::uint16_t> CommFlag(int machine) override { return session_.CommFlag(machine); }
  void Enable(int machine) override { session_.Enable(machine); }
  int timeoutMs() const override { return session_.timeoutMs(); }

 private:
  hostside::DriverSession& session_;
};

}  // namespace gateway
