// Where the gateway's web view listens: "127.0.0.1:8080", "[::1]:8080",
// "0.0.0.0:8080", given on the command line or in the job.
#pragma once

#include <optional>
#include <string>

namespace gateway {

struct ListenAddress {
  std::string host;
  int port = 0;  // 0: any free port
};

// nullopt, with the reason (to follow the setting's name), for text that is no HOST:PORT.
std::optional<ListenAddress> ReadListenAddress(const std::string& text, std::string* error);
// Whether only this machine reaches `host`.
bool IsLoopbackHost(const std::string& host);

}  // namespace gateway
