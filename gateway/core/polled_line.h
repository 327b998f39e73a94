// The line as the gateway uses it: block reads, register writes with the
// host library's read-back, and the driver's tables. In a running gateway a driver session (SessionLine); in
// the gateway's own tests whatever plays a line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "hostlib/checked_write.h"
#include "hostlib/driver_session.h"

namespace gateway {

class PolledLine {
 public:
  virtual ~PolledLine() = default;
  virtual hostside::BlockRead ReadBlock(int machine, int firstRegister) = 0;
  // Writes `values` from `firstRegister` on, and reads them back as the
  // host library's policy says (hostlib/checked_write.h).
  virtual hostside::CheckedWrite WriteWithReadBack(int machine, int firstRegister,
                                                   std::span<const std::uint16_t> values, bool verify) = 0;
  virtual std::optional<std::uint16_t> StatusWord(int machine) = 0;
  virtual std::optional<std::uint16_t> CommFlag(int machine) = 0;
  // Serves a disabled machine again: its next request goes on the line.
  virtual void Enable(int machine) = 0;
  virtual int timeoutMs() const = 0;
  // Whether the line can carry requests: false while its port is gone.
  virtual bool up() const = 0;
};

// The driver, through the host library's session (and so through KelMain).
class SessionLine final : public PolledLine {
 public:
  // `timeoutMs`: the reply time-out the driver is started with, known
  // before it is (a port that is not there yet).
  SessionLine(hostside::DriverSession& session, int timeoutMs) : session_(session), timeoutMs_(timeoutMs) {}

  hostside::BlockRead ReadBlock(int machine, int firstRegister) override {
    return session_.ReadBlock(machine, firstRegister);
  }
  hostside::CheckedWrite WriteWithReadBack(int machine, int firstRegister, std::span<const std::uint16_t> values,
                                           bool verify) override {
    return hostside::WriteRegistersWithReadBack(session_, machine, firstRegister, values, verify);
  }
  std::optional<std::uint16_t> StatusWord(int machine) override { return session_.StatusWord(machine); }
  std::optional<std::uint16_t> CommFlag(int machine) override { return session_.CommFlag(machine); }
  void Enable(int machine) override { session_.Enable(machine); }
  int timeoutMs() const override { return timeoutMs_; }
  bool up() const override { return session_.started(); }

 private:
  hostside::DriverSession& session_;
  int timeoutMs_;
};

}  // namespace gateway
