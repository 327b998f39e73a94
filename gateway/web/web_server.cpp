/*
 * Serves the gateway's LineView over HTTP from a thread of its own: embedded page files, JSON
 * documents of the view, tag history from memory or from the store, writes handed to the view, a
 * Server-Sent Events stream and Prometheus text. Start checks the settings, configures the httplib
 * server, registers the routes through Route and binds before the listening thread starts; Stop
 * closes the view, then stops and joins that thread. Every request passes the Host check first,
 * and a write also passes the token check when a token is set. The worker threads share the count
 * of open streams through an atomic.
 */
#include "gateway/web/web_server.h"

#include <httplib.h>

#include <utility>
#include <fmt/format.h>

#include "gateway/core/write_command.h"
#include "gateway/render/documents.h"
#include "gateway/store/history.h"
#include "gateway/web/page_files.h"
#include "gateway/web/prometheus.h"

namespace gateway::web {
namespace {

using nlohmann::json;

// Read, write and keep-alive time-outs: a client silent for 5 seconds loses its connection and
// frees its worker.
constexpr int kSocketTimeoutSeconds = 5;
constexpr auto kWriteWait = std::chrono::seconds(30);  // attempts of both phases and a read-back, at 600 baud
constexpr auto kStreamIdle = std::chrono::seconds(10);  // a comment then, so that proxies keep the stream
constexpr char kJson[] = "application/json";

// Only the extensions the page route's pattern admits get a text or SVG type; anything else is
// sent as opaque bytes.
std::string ContentTypeOf(std::string_view path) {
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (path.ends_with(".css")) return "text/css; charset=utf-8";
  if (path.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

// Every JSON answer carries no-store, so a browser never shows a cached state of the line.
void SendJson(httplib::Response& response, const json& body, int status = 200) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_content(body.dump(), kJson);
}

// Errors share one shape: {"ok": false, "code": ..., "error": ...}, with `code` a fixed word a
// client can branch on.
void SendError(httplib::Response& response, int status, const std::string& code, const std::string& error) {
  SendJson(response, json{{"ok", false}, {"code", code}, {"error", error}}, status);
}

// The HTTP status of a write's acknowledgement.
int WriteStatus(const Acknowledgement& ack) {
  // Codes that blame the request map to 4xx, a stopped gateway to 503, and any other code to 502.
  if (ack.ok) return 200;
  const std::string& code = ack.code;
  if (code == "bad-request" || code == "unknown-tag" || code == "out-of-range") return 400;
  if (code == "not-writable") return 403;
  if (code == "stopped") return 503;
  return 502;  // the line or the machine failed it
}

// "Bearer abc" yields "abc"; a missing header or another scheme yields "", which SameToken never
// accepts.
std::string BearerToken(const httplib::Request& request) {
  const std::string header = request.get_header_value("Authorization");
  constexpr std::string_view kScheme = "Bearer ";
  return header.starts_with(kScheme) ? header.substr(kScheme.size()) : "";
}

// The id of a command that names none: the broker's commands need one, a
// web request is answered on its own connection.
std::string NextWebId() {
  // Static and atomic, so concurrent worker threads get distinct ids: "web-1", "web-2" and on.
  static std::atomic<std::uint64_t> counter{0};
  return fmt::format("web-{}", ++counter);
}

// One SSE event: sequence 7 of kind "tag" gives "id: 7\nevent: tag\ndata: ...\n\n", the blank line
// ending the event.
std::string Event(const std::string& kind, const std::string& data, std::uint64_t sequence) {
  return fmt::format("id: {}\nevent: {}\ndata: {}\n\n", sequence, kind, data);
}

}  // namespace

// Parses with the gateway's listen-address reader and keeps only host and port; token and
// stateFolder stay at their defaults.
std::optional<WebSettings> ReadListenAddress(const std::string& text, std::string* error) {
  const std::optional<ListenAddress> address = gateway::ReadListenAddress(text, error);
  // The reason is prefixed with the option's name, so it reads "--http <reason>".
  if (!address) {
    *error = "--http " + *error;
    return std::nullopt;
  }
  WebSettings settings;
  settings.host = address->host;
  settings.port = address->port;
  return settings;
}

// An empty expected token matches nothing, so an unset token never lets a request through here.
bool SameToken(const std::string& given, const std::string& expected) {
  if (expected.empty()) return false;
  // A length mismatch sets a bit up front, yet the loop still runs over the whole of `given`.
  unsigned difference = given.size() == expected.size() ? 0U : 1U;
  for (std::size_t i = 0; i < given.size(); ++i) {
    // Indexing modulo the expected length keeps a longer `given` in bounds: for "abcd" against
    // "abc", index 3 compares with 'a'.
    difference |= static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(expected[i % expected.size()]);
  }
  return difference == 0;
}

WebServer::WebServer(LineView& view, WebSettings settings)
    : view_(view), settings_(std::move(settings)), server_(std::make_unique<httplib::Server>()) {}

WebServer::~WebServer() { Stop(); }

// The order matters: options and routes are set on the server before binding, and the listening
// thread starts only once a port is held.
FaceTrouble WebServer::Start() {
  // Off the loopback, a missing token stops the start; the trouble is marked true, the kind that
  // needs a person.
  if (!IsLoopbackHost(settings_.host) && settings_.token.empty()) {
    return {"--http " + settings_.host + " can be reached from other machines: give --http-token TOKEN, which writes must carry",
            true};
  }
  // A pool of kWorkers threads serves the requests, and no body may be larger than
  // kLargestCommand.
  server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server_->set_payload_max_length(kLargestCommand);
  server_->set_read_timeout(kSocketTimeoutSeconds);
  server_->set_write_timeout(kSocketTimeoutSeconds);
  server_->set_keep_alive_timeout(kSocketTimeoutSeconds);
  // Sent with every answer: no content sniffing, page resources only from this server, no
  // referrer.
  server_->set_default_headers({{"X-Content-Type-Options", "nosniff"},
                                {"Content-Security-Policy", "default-src 'self'; img-src 'self' data:"},
                                {"Referrer-Policy", "no-referrer"}});
  Route();
  // Port 0 lets the system choose and reports the port it bound; a failure leaves port_ at zero or
  // below.
  if (settings_.port == 0) {
    port_ = server_->bind_to_any_port(settings_.host);
  } else if (server_->bind_to_port(settings_.host, settings_.port)) {
    port_ = settings_.port;
  }
  if (port_ <= 0) {
    return {fmt::format("cannot listen on {}:{}: check that the address is this machine's and the port is free",
                        settings_.host, settings_.port)};
  }
  // listen_after_bind blocks until stop(), so it runs on thread_, and Start returns at once.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return {};
}

void WebServer::Stop() {
  // Closing the view first ends the open event streams, whose providers see Closed(), and refuses
  // writes still waiting.
  view_.Close();
  // Only a started server has a thread to stop and join; so Stop is harmless before Start or
  // called a second time by the destructor.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

// Each request reads through a connection of its own, so that the gateway's
// writes and other readers never wait for it (the store's write-ahead log).
void WebServer::ServeStoredHistory(const httplib::Request& request, httplib::Response& response) const {
  // Checks run from cheapest to dearest: format, tag, range, a configured store, then opening it
  // and querying.
  const std::string tag = request.get_param_value("tag");
  // Without a format parameter the answer is JSON.
  const std::string format = request.has_param("format") ? request.get_param_value("format") : "json";
  if (format != "json" && format != "csv") return SendError(response, 400, "bad-request", "format is json or csv");
  if (!view_.Knows(tag)) return SendError(response, 404, "unknown-tag", "no tag of that name: see /api/tags");
  std::string error;
  const std::optional<HistoryRange> range =
      ReadHistoryRange(request.get_param_value("from"), request.get_param_value("to"), &error);
  if (!range) return SendError(response, 400, "bad-request", error);
  if (settings_.stateFolder.empty()) return SendError(response, 503, "no-store", "this gateway keeps no history");
  // Opened read-only for this request alone and closed when `store` goes out of scope.
  const std::unique_ptr<Store> store = Store::Open(settings_.stateFolder, Store::Access::kReadOnly, &error);
  if (!store) return SendError(response, 503, "no-store", error);
  // At most kMostHistoryPoints points come back, however wide the range.
  const std::vector<HistoryPoint> points = store->History(tag, range->from, range->to, kMostHistoryPoints);
  // A failed query is reported through problem(), not through the returned points, so it is
  // checked after the call.
  if (!store->problem().empty()) return SendError(response, 503, "no-store", store->problem());
  if (format == "csv") {
    // CSV bypasses SendJson, so it sets no-store itself.
    response.set_header("Cache-Control", "no-store");
    return response.set_content(HistoryCsv(points), "text/csv; charset=utf-8");
  }
  json history = json::array();
  for (const HistoryPoint& point : points) history.push_back(HistoryPointJson(point));
  SendJson(response, history);
}

std::string WebServer::Address() const {
  const bool v6 = settings_.host.find(':') != std::string::npos;
  return fmt::format("http://{}{}{}:{}/", v6 ? "[" : "", settings_.host, v6 ? "]" : "", port_);
}

// A page on a loopback server answers only to names of the loopback, so
// that a page elsewhere cannot reach it through a name rebound to 127.0.0.1.
bool WebServer::HostAllowed(const std::string& host) const {
  // A server bound off the loopback accepts any Host header; its writes rest on the token instead.
  if (!IsLoopbackHost(settings_.host)) return true;
  const std::string port = fmt::format(":{}", port_);
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
    // With port 8080, "localhost:8080" and "localhost" both pass; any other name gets 421 before
    // reaching a route.
    if (host == name + port || host == name) return true;
  }
  return host == settings_.host + port;
}

void WebServer::Route() {
  // Runs before any route: Unhandled lets routing go on, Handled ends the request with the 421
  // already set.
  server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    if (HostAllowed(request.get_header_value("Host"))) return httplib::Server::HandlerResponse::Unhandled;
    SendError(response, 421, "wrong-host", "this server answers to its loopback address only");
    return httplib::Server::HandlerResponse::Handled;
  });
  // Matches "/" or a lowercase or underscore name with one of four extensions; "/" serves
  // index.html.
  server_->Get(R"(/|/[a-z_]+\.(html|css|js|svg))", [](const httplib::Request& request, httplib::Response& response) {
    const std::string path = request.path == "/" ? "/index.html" : request.path;
    for (const EmbeddedFile& file : EmbeddedFiles()) {
      if (file.path != path) continue;
      response.set_content(std::string(file.bytes), ContentTypeOf(path));
      return;
    }
    SendError(response, 404, "not-found", "no such page");
  });
  // Each path paired with the LineView member that builds its document, so every one gets the same
  // GET handler.
  const std::pair<const char*, json (LineView::*)() const> documents[] = {
      {"/api/line", &LineView::Line},       {"/api/machines", &LineView::Machines}, {"/api/tags", &LineView::Tags},
      {"/api/metrics", &LineView::Metrics}, {"/api/trace", &LineView::Trace}};
  for (const auto& [path, document] : documents) {
    server_->Get(path, [this, document](const httplib::Request&, httplib::Response& response) {
      // Calls the stored member function on the view for each request, so the answer is the view's
      // state at that moment.
      SendJson(response, (view_.*document)());
    });
  }
  server_->Get("/api/history", [this](const httplib::Request& request, httplib::Response& response) {
    // Any of from, to or format asks for the store's history; without them the answer is the
    // history the view holds in memory.
    if (request.has_param("from") || request.has_param("to") || request.has_param("format")) {
      return ServeStoredHistory(request, response);
    }
    const std::optional<json> history = view_.History(request.get_param_value("tag"));
    if (!history) return SendError(response, 404, "unknown-tag", "no tag of that name: see /api/tags");
    SendJson(response, *history);
  });
  server_->Post("/api/write", [this](const httplib::Request& request, httplib::Response& response) {
    // The token is demanded only when one is set; a 401 carries WWW-Authenticate so clients know
    // the scheme.
    if (!settings_.token.empty() && !SameToken(BearerToken(request), settings_.token)) {
      response.set_header("WWW-Authenticate", "Bearer");
      return SendError(response, 401, "unauthorized", "writes need the gateway's token: Authorization: Bearer TOKEN");
    }
    // A form of another site cannot send JSON without the browser asking first.
    if (!request.get_header_value("Content-Type").starts_with(kJson)) {
      return SendError(response, 415, "bad-request", "send the command as application/json");
    }
    std::optional<std::future<Acknowledgement>> ack = view_.SubmitWrite(request.body, NextWebId());
    // SubmitWrite gives nothing when too many writes already wait, which is answered 503 so the
    // client retries later.
    if (!ack) return SendError(response, 503, "busy", "too many writes wait for the line; try again");
    // After 30 seconds the client gets 504, though the write may still be carried out later.
    if (ack->wait_for(kWriteWait) != std::future_status::ready) {
      return SendError(response, 504, "no-answer-in-time", "the line did not carry out the write in time; read the tag to see what it holds");
    }
    const Acknowledgement answer = ack->get();
    SendJson(response, AcknowledgementJson(answer), WriteStatus(answer));
  });
  server_->Get("/api/events", [this](const httplib::Request&, httplib::Response& response) {
    // fetch_add returns the count before this stream: with 16 open the seventeenth sees 16, is
    // refused and takes its increment back.
    if (streams_.fetch_add(1) >= kLargestStreams) {
      streams_.fetch_sub(1);
      return SendError(response, 503, "busy", "too many live views are open");
    }
    response.set_header("Cache-Control", "no-store");
    // Kept in shared pointers so that every call of the provider sees the sequence and the started
    // flag the previous call left.
    auto last = std::make_shared<std::uint64_t>(0);
    auto started = std::make_shared<bool>(false);
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, last, started](std::size_t, httplib::DataSink& sink) {
          bool missed = false;
          if (!*started) {
            // Everything as it stands, then whatever changes after it.
            *started = true;
            *last = view_.LastSequence();
            const json snapshot{{"line", view_.Line()}, {"machines", view_.Machines()}, {"tags", view_.Tags()},
                                {"metrics", view_.Metrics()}, {"trace", view_.Trace()}};
            const std::string text = Event("snapshot", snapshot.dump(), *last);
            return sink.write(text.data(), text.size());
          }
          // Blocks up to kStreamIdle for events after *last; `missed` is set when events the
          // client needs are no longer kept.
          const std::vector<ViewEvent> events = view_.EventsAfter(*last, kStreamIdle, &missed);
          // Returning false ends the chunked answer, which is how Stop's Close reaches each open
          // stream.
          if (view_.Closed()) return false;
          // With *started reset, the next call sends a fresh snapshot instead of leaving a gap.
          if (missed) *started = false;  // fell behind the kept events: start over
          // A line that starts with a colon is an SSE comment, ignored by clients, which keeps an
          // idle connection alive.
          std::string text = events.empty() ? std::string(": idle\n\n") : std::string();
          for (const ViewEvent& event : events) text += Event(event.kind, event.data, event.sequence);
          if (!events.empty()) *last = events.back().sequence;
          return sink.write(text.data(), text.size());
        },
        [this](bool) { streams_.fetch_sub(1); });
  });
  server_->Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
    // The content type Prometheus expects of its text exposition format, version 0.0.4.
    response.set_content(PrometheusText(view_.Snapshot()),
                         "text/plain; version=0.0.4; charset=utf-8");
  });
}

}  // namespace gateway::web
