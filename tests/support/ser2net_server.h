// A real serial device server for tests: Debian's ser2net on loopback,
// serving one port (a pseudo-terminal the test serves a simulator on) both
// raw (tcp://) and with the Telnet COM-port option (rfc2217://), each on a
// TCP port of its own. It can be stopped and started again on the same ports.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

class Ser2netServer {
 public:
  // Serves `device` at `configuredRate` 8N1 until a client sets another.
  // `characterDelay`: ser2net's default, which holds what the port receives
  // until the port has been quiet for a while (two character times, at least
  // a millisecond), so that bytes go out in fewer packets; off, each is sent
  // as it comes.
  Ser2netServer(std::string device, std::uint32_t configuredRate, bool characterDelay = true);
  ~Ser2netServer();
  Ser2netServer(const Ser2netServer&) = delete;
  Ser2netServer& operator=(const Ser2netServer&) = delete;

  // False, with what ser2net said, when it did not come up.
  bool Start(std::string* error);
  void Stop();

  std::string RawUrl() const { return "tcp://127.0.0.1:" + std::to_string(rawPort_); }
  std::string Rfc2217Url() const { return "rfc2217://127.0.0.1:" + std::to_string(rfc2217Port_); }

 private:
  std::string device_;
  std::uint32_t configuredRate_;
  std::uint16_t rawPort_;
  std::uint16_t rfc2217Port_;
  std::filesystem::path folder_;
  pid_t pid_ = -1;
};

// A TCP port on 127.0.0.1 that nothing listens on now.
std::uint16_t FreeLoopbackPort();
