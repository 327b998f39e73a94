/*
 * Parses and prints device-server URLs and turns a link's status into messages.
 * ParseDeviceServerUrl splits the text at the first "://", maps the scheme to a kind through
 * KindOf and hands the rest to ReadAuthority, which separates host and port. Every rejection goes
 * through Refuse, which throws a kBadUrl LineError quoting the input and the accepted forms. Url
 * rebuilds the text from an address, and the two trouble functions word a DeviceServerStatus as a
 * sentence, or give empty text when there is nothing to say.
 */
#include "hostlib/device_server.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "helpers/clause_text.h"
#include "helpers/line_text.h"
#include "hostlib/port_names.h"

namespace hostside {
namespace {

constexpr std::string_view kSchemeEnd = "://";
constexpr char kUrlForms[] = "rfc2217://HOST:PORT (torva sets the server's port) or tcp://HOST:PORT (raw bytes)";

[[noreturn]] void Refuse(std::string_view url, const std::string& why) {
  throw LineError(LineProblem::kBadUrl, "\"" + helpers::PrintableText(url) + "\" " + why + "; a device server is named " + kUrlForms);
}

std::string Lowered(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

// The scheme is lowered first, so "TCP" and "RFC2217" match too. Any other scheme throws, so the
// function never runs off its end.
DeviceServerKind KindOf(std::string_view url, std::string_view scheme) {
  const std::string lowered = Lowered(scheme);
  if (lowered == "rfc2217" || lowered == "telnet") return DeviceServerKind::kRfc2217;
  if (lowered == "tcp") return DeviceServerKind::kRawTcp;
  Refuse(url, "has the scheme \"" + helpers::PrintableText(scheme) + "\", which is no device server's");
}

// from_chars must consume the whole text: "40x" stops early and "" fails, and 0 and values above
// 65535 are refused. So "4001" gives 4001 and "70000" throws.
std::uint16_t PortNumber(std::string_view url, std::string_view text) {
  unsigned value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || failure != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    Refuse(url, "has \"" + helpers::PrintableText(text) + "\" where a TCP port number (1 to 65535) goes");
  }
  return static_cast<std::uint16_t>(value);
}

bool IsHostCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

bool IsIpv6Character(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.'; }

// "host:port" or "[v6]:port" after the scheme.
void ReadAuthority(std::string_view url, std::string_view rest, DeviceServerAddress& address) {
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.find('/') != std::string_view::npos || rest.find('@') != std::string_view::npos ||
      rest.find('?') != std::string_view::npos) {
    Refuse(url, "has more than a host and a port");
  }
  std::string_view host;
  std::string_view port;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) Refuse(url, "opens an IPv6 address with [ and never closes it");
    host = rest.substr(1, close - 1);
    // The bracketed text must hold a colon and only hex digits, colons and dots, so "[::1]" passes
    // and "[host]" throws.
    if (host.find(':') == std::string_view::npos || !std::all_of(host.begin(), host.end(), IsIpv6Character)) {
      Refuse(url, "has \"" + helpers::PrintableText(host) + "\" in brackets, where an IPv6 address goes");
    }
    const std::string_view after = rest.substr(close + 1);
    if (after.empty() || after.front() != ':') Refuse(url, "names no port: add :PORT");
    port = after.substr(1);
  } else {
    // The split is at the last colon, so an unbracketed "::1:4001" leaves host "::1", which fails
    // the host-character check and throws; IPv6 addresses must be bracketed.
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) Refuse(url, "names no port: add :PORT");
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (!std::all_of(host.begin(), host.end(), IsHostCharacter)) Refuse(url, "has no host name or address before the port");
  }
  if (host.empty()) Refuse(url, "names no host");
  address.host = std::string(host);
  address.port = PortNumber(url, port);
}

}  // namespace

std::string DeviceServerAddress::Url() const {
  const std::string shownHost = host.find(':') == std::string::npos ? host : "[" + host + "]";
  return std::string(kind == DeviceServerKind::kRfc2217 ? "rfc2217" : "tcp") + "://" + shownHost + ":" +
         std::to_string(port);
}

// Only "://" marks a URL; local names such as "/dev/ttyUSB0" or "COM3" have none.
bool IsDeviceServerUrl(std::string_view port) { return port.find(kSchemeEnd) != std::string_view::npos; }

DeviceServerAddress ParseDeviceServerUrl(std::string_view url) {
  const std::size_t schemeEnd = url.find(kSchemeEnd);
  if (schemeEnd == std::string_view::npos) Refuse(url, "is no URL");
  DeviceServerAddress address;
  address.kind = KindOf(url, url.substr(0, schemeEnd));
  ReadAuthority(url, url.substr(schemeEnd + kSchemeEnd.size()), address);
  return address;
}

std::string DeviceServerTrouble(const DeviceServerAddress& address, const DeviceServerStatus& status) {
  if (status.connected && status.problem.empty()) return "";
  const std::string state = status.connected ? " answers but " : " is away: ";
  return "device server " + address.Url() + state + (status.problem.empty() ? "not connected yet" : status.problem);
}

std::string FailedExchangeTrouble(const DeviceServerAddress& address, const DeviceServerStatus& status) {
  const std::string trouble = DeviceServerTrouble(address, status);
  if (!trouble.empty()) {
    return helpers::AsClause(trouble) +
           ", so no machine behind it can answer: check the server's power and network (the link connects again "
           "by itself)";
  }
  // With no current trouble, only a return that no reply has yet confirmed is left to report; the
  // relay empties awayBefore once bytes come back.
  if (status.awayBefore.empty()) return "";
  return "device server " + address.Url() + " is back after being away (" + helpers::AsClause(status.awayBefore) +
         ") and no reply has come through it yet, so the failure may be its return's rather than the machine's: "
         "the next exchanges tell";
}

}  // namespace hostside
