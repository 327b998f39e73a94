// The gateway's web view: the line's page, its REST API, a Server-Sent
// Events stream of changes and Prometheus metrics, served from a LineView.
// The server's threads read the view and hand writes to it; they never touch
// the driver, so neither a burst of clients nor a slow one reaches the line.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "gateway/core/face.h"
#include "gateway/line_view.h"
#include "gateway/listen_address.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}

namespace gateway::web {

struct WebSettings {
  std::string host = "127.0.0.1";
  int port = 8080;     // 0: any free port
  std::string token;   // asked of writes when given; required off loopback
  std::string stateFolder;  // the store whose history /api/history serves with from, to or format; none when empty
};

// "127.0.0.1:8080", "[::1]:8080", "0.0.0.0:8080"; nullopt, with the reason, otherwise.
std::optional<WebSettings> ReadListenAddress(const std::string& text, std::string* error);
// Compares without an early exit, so that the time taken tells nothing of the token.
bool SameToken(const std::string& given, const std::string& expected);

class WebServer {
 public:
  static constexpr int kLargestStreams = 16;  // live event streams at once
  static constexpr int kWorkers = 64;  // a client that never finishes its request holds one for the read time-out

  WebServer(LineView& view, WebSettings settings);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds and starts serving; the trouble when it cannot, which needs a
  // person when the settings are refused (off the loopback without a token).
  FaceTrouble Start();
  void Stop();
  int port() const { return port_; }
  std::string Address() const;

 private:
  void Route();
  void ServeStoredHistory(const httplib::Request& request, httplib::Response& response) const;
  bool HostAllowed(const std::string& host) const;

  LineView& view_;
  WebSettings settings_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<int> streams_{0};
  int port_ = 0;
};

}  // namespace gateway::web
