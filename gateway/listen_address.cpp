/*
 * Parses a HOST:PORT listen address, splitting at the last colon so a bracketed IPv6 host works,
 * and tells loopback hosts by name.
 */
#include "gateway/listen_address.h"

#include <charconv>

namespace gateway {

std::optional<ListenAddress> ReadListenAddress(const std::string& text, std::string* error) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    *error = "takes HOST:PORT, such as 127.0.0.1:8080, not \"" + text + "\"";
    return std::nullopt;
  }
  ListenAddress address;
  address.host = text.substr(0, colon);
  // "[::1]:8080" gives host "::1", port 8080.
  if (address.host.front() == '[' && address.host.back() == ']') address.host = address.host.substr(1, address.host.size() - 2);
  const std::string port = text.substr(colon + 1);
  // The whole port text must be digits: "80x" or an empty port is refused.
  const auto [end, failure] = std::from_chars(port.data(), port.data() + port.size(), address.port);
  if (failure != std::errc() || end != port.data() + port.size() || address.port < 0 || address.port > 65535) {
    *error = "takes HOST:PORT with a port from 0 to 65535, not \"" + text + "\"";
    return std::nullopt;
  }
  return address;
}

bool IsLoopbackHost(const std::string& host) {
  // By name only; a host name that resolves to loopback is not counted.
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

}  // namespace gateway
