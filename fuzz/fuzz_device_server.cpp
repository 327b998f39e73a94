// What a device server's side may bring: any URL typed as a port, and any
// bytes from the server on an rfc2217:// connection.
//
// Input: a selector byte; 0: the rest is a URL. Else the rest is what the
// server sends, cut into chunks of the selector's length.
// Checks: a URL is read or refused with a LineError, and one read shows as a
// URL that reads back to the same address; the line's bytes got from the
// server, escaped again and fed to a second link, come out unchanged; every
// answer to the server is a Telnet command (it starts with the escape).
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "check.h"
#include "hostlib/device_server.h"
#include "hostlib/port_names.h"
#include "hostlib/telnet_com_port.h"

namespace {

using hostside::TelnetComPort;

void CheckUrl(std::string_view text) {
  hostside::DeviceServerAddress address;
  try {
    address = hostside::ParseDeviceServerUrl(text);
  } catch (const hostside::LineError& error) {
    FUZZ_CHECK(error.problem() == hostside::LineProblem::kBadUrl);
    return;
  }
  const hostside::DeviceServerAddress again = hostside::ParseDeviceServerUrl(address.Url());
  FUZZ_CHECK(again.kind == address.kind && again.host == address.host && again.port == address.port);
}

void CheckServerBytes(std::span<const std::uint8_t> bytes, std::size_t chunk) {
  TelnetComPort link(hostside::kDefaultLine);
  link.Greeting();
  std::vector<std::uint8_t> line;
  std::vector<std::uint8_t> answers;
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    link.Receive(bytes.subspan(at, std::min(chunk, bytes.size() - at)), line, answers);
  }
  FUZZ_CHECK(answers.empty() || answers.front() == hostside::telnet::kIac);
  TelnetComPort second(hostside::kDefaultLine);
  std::vector<std::uint8_t> lineAgain;
  std::vector<std::uint8_t> noAnswers;
  std::vector<std::uint8_t> escaped;
  TelnetComPort::Escape(line, escaped);
  second.Receive(escaped, lineAgain, noAnswers);
  FUZZ_CHECK(lineAgain == line);
  FUZZ_CHECK(noAnswers.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if (data[0] == 0) {
    CheckUrl({reinterpret_cast<const char*>(rest.data()), rest.size()});
  } else {
    CheckServerBytes(rest, data[0]);
  }
  return 0;
}
