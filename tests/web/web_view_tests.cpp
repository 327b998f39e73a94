// The web view over HTTP, against a gateway polling the simulated line: the
// page and nothing else, the API, writes and their guards, the event stream,
// Prometheus metrics, and polling that no client can slow.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <regex>

#include "gateway/job.h"
#include "gateway/line_view.h"
#include "gateway/store/history.h"
#include "gateway/store/store.h"
#include "gateway/temp_folder.h"
#include "gateway/web/prometheus.h"
#include "gateway/web/web_server.h"
#include "hostlib/demo/simulated_line.h"
#include "support/eventually.h"
#include "web/web_line.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Every Eventually below waits up to this long before the test counts as failed.
constexpr auto kPatience = 10s;  // far beyond a healthy poll

// An HTTP reply cut down to what the tests check; status 0 with an empty body means the request
// got no reply at all.
struct Reply {
  int status = 0;
  std::string body;
  std::string contentType;
};

// A fresh client is opened for each request, so no connection is shared between calls or threads;
// a failed request yields the empty Reply.
Reply Get(const WebLine& line, const std::string& path, const httplib::Headers& headers = {}) {
  httplib::Client client("127.0.0.1", line.port());
  const httplib::Result result = client.Get(path, headers);
  if (!result) return {};
  return {result->status, result->body, result->get_header_value("Content-Type")};
}

// Every post goes to /api/write with a 40 s read time-out; a failed request yields the empty
// Reply.
Reply Post(const WebLine& line, const std::string& body, const std::string& contentType = "application/json",
           const httplib::Headers& headers = {}) {
  httplib::Client client("127.0.0.1", line.port());
  client.set_read_timeout(40);
  const httplib::Result result = client.Post("/api/write", headers, body, contentType);
  if (!result) return {};
  return {result->status, result->body, result->get_header_value("Content-Type")};
}

// Returns the first /api/tags entry with this name, or null json when none matches; json::parse
// throws if the body is not JSON, as with the empty Reply.
json TagNamed(const WebLine& line, const std::string& name) {
  for (const json& tag : json::parse(Get(line, "/api/tags").body)) {
    if (tag["name"] == name) return tag;
  }
  return json();
}

// The same search over /api/machines, keyed by the two-digit machine name such as "03".
json MachineNamed(const WebLine& line, const std::string& machine) {
  for (const json& shown : json::parse(Get(line, "/api/machines").body)) {
    if (shown["machine"] == machine) return shown;
  }
  return json();
}

// Retries `holds` through test_support::Eventually until it is true or kPatience runs out.
bool Eventually(const std::function<bool()>& holds) { return test_support::Eventually(holds, kPatience); }

// A client that connects and then neither reads nor finishes its request.
int ConnectIdle(int port, const std::string& sent) {
  // The smallest receive buffer keeps this socket from soaking up much of what the server writes,
  // since nothing here ever reads it.
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  const int smallest = 1;
  setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Returns -1 when the connect fails; the caller checks every socket for that.
  if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return -1;
  if (!sent.empty()) {
    // The request text, whole or cut short, is sent once and is never followed by a read.
    EXPECT_EQ(send(socket, sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
  }
  return socket;
}

TEST(WebViewSettings, ReadsListenAddressesAndRefusesTheRest) {
  struct Case {
    const char* text;
    const char* host;  // null: refused
    int port;
  };
  // Bracketed IPv6 hosts and port 0 are accepted. A bare port, an empty host or port, a port above
  // 65535, trailing letters and a negative port are refused.
  const Case cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", 8080}, {"[::1]:0", "::1", 0},   {"localhost:65535", "localhost", 65535},
      {"0.0.0.0:80", "0.0.0.0", 80},          {"8080", nullptr, 0},    {":8080", nullptr, 0},
      {"host:", nullptr, 0},                  {"host:65536", nullptr, 0}, {"host:80x", nullptr, 0},
      {"host:-1", nullptr, 0},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<gateway::web::WebSettings> settings = gateway::web::ReadListenAddress(c.text, &error);
    if (c.host == nullptr) {
      EXPECT_FALSE(settings) << c.text;
      // Each refusal names the --http option in its message.
      EXPECT_NE(error.find("--http"), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(settings) << c.text << ": " << error;
    EXPECT_EQ(settings->host, c.host);
    EXPECT_EQ(settings->port, c.port);
  }
}

TEST(WebViewSettings, TokensMatchOnlyWhole) {
  using gateway::web::SameToken;
  EXPECT_TRUE(SameToken("s3cret", "s3cret"));
  // A change of case, a missing or extra character, the empty string and a trailing newline all
  // fail to match.
  for (const char* wrong : {"s3creT", "s3cre", "s3crets", "", "s3cret\n"}) EXPECT_FALSE(SameToken(wrong, "s3cret")) << wrong;
  EXPECT_FALSE(SameToken("", ""));  // no token set: nothing matches
}

TEST(WebViewSettings, ABindOffTheLoopbackNeedsAToken) {
  gateway::LineView view;
  // Listening on every address with an empty token must fail to start.
  gateway::web::WebServer server(view, {"0.0.0.0", 0, "", ""});
  const gateway::FaceTrouble trouble = server.Start();
  EXPECT_TRUE(trouble.needsPerson) << "settings to mend, not a port to wait for";
  EXPECT_NE(trouble.what.find("--http-token"), std::string::npos) << trouble.what;
  // Two addresses in the 127 block, ::1 and localhost count as loopback; the IPv4 and IPv6
  // wildcards and other hosts do not.
  for (const char* host : {"127.0.0.1", "127.1.2.3", "::1", "localhost"}) EXPECT_TRUE(gateway::IsLoopbackHost(host));
  for (const char* host : {"0.0.0.0", "192.168.1.4", "::", "example.com"}) EXPECT_FALSE(gateway::IsLoopbackHost(host));
}

TEST(WebViewSettings, PrometheusLabelValuesAreEscaped) {
  EXPECT_EQ(gateway::web::LabelValue("plain"), "plain");
  // A quote, a backslash and a newline each turn into a backslash escape, so a"b\c<newline>d
  // becomes a\"b\\c\nd.
  EXPECT_EQ(gateway::web::LabelValue("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
}

// An alarm on the store or the device server needs a number, not the text of the metrics message.
TEST(WebViewSettings, PrometheusSaysALineOrStoreProblemAsAGauge) {
  // The smallest job the exposition needs: a line name and one tag.
  const gateway::Job job = gateway::ReadJobText(
      "[line]\nname = \"cell7\"\n[[group]]\n[[group.tag]]\nname = \"speed\"\naddress = \"010120\"\n", "job.toml");
  gateway::ViewSnapshot view;
  view.job = &job;
  view.lineName = "cell7";
  const std::string healthy = gateway::web::PrometheusText(view);
  view.metrics.lineProblem = "the device server 127.0.0.1:2000 is away";
  view.metrics.storeProblem = "gateway.db: cannot be written: disk I/O error";
  const std::string troubled = gateway::web::PrometheusText(view);
  for (const char* gauge : {"torva_line_problem", "torva_store_problem"}) {
    // Each gauge sample carries the line label and a space before its value. The value is 0 while
    // no problem text is set and 1 once one is.
    const std::string sample = std::string(gauge) + "{line=\"cell7\"} ";
    EXPECT_NE(healthy.find(sample + "0\n"), std::string::npos) << healthy;
    EXPECT_NE(troubled.find(sample + "1\n"), std::string::npos) << troubled;
    EXPECT_NE(troubled.find(std::string("# TYPE ") + gauge + " gauge\n"), std::string::npos) << troubled;
  }
}

class WebViewOnALine : public testing::Test {
 protected:
  // Tests start only once /api/tags shows door with good quality; if that never happens, the
  // failure prints the tags.
  void SetUp() override {
    ASSERT_TRUE(Eventually([&] { return TagNamed(line_, "door")["quality"] == "good"; }))
        << Get(line_, "/api/tags").body;
  }
  WebLine line_;
};

// A store filled with readings of the day before, the gateway adding its own.
class WebViewWithAStore : public testing::Test {
 protected:
  // Runs in line_'s initializer, after folder_ exists because folder_ is declared first. The store
  // closes when `store` goes out of scope, before the gateway opens the same folder.
  static std::string Filled(const TempFolder& folder) {
    std::string problem;
    const std::unique_ptr<gateway::Store> store =
        gateway::Store::Open(folder.path(), gateway::Store::Access::kReadWrite, &problem);
    EXPECT_TRUE(store) << problem;
    // Two readings a second apart, the second an error with no value, then one reading two hours
    // later.
    store->Record("speed", {kNoon, 1500, ""});
    store->Record("speed", {kNoon + std::chrono::seconds(1), std::nullopt, "no-answer"});
    store->Record("speed", {kNoon + std::chrono::hours(2), 1600, ""});
    return folder.path();
  }
  static inline const gateway::SystemClock::time_point kNoon = *gateway::ReadIsoUtc("2026-12-11T12:00:00Z");
  TempFolder folder_;
  WebLine line_{200, "", 100, Filled(folder_)};
};

TEST_F(WebViewWithAStore, ServesATagsStoredHistoryAsJsonAndCsv) {
  // The one-hour window takes the first two readings and leaves out the one two hours later; times
  // given without seconds are accepted.
  const std::string range = "/api/history?tag=speed&from=2026-12-11T12:00Z&to=2026-12-11T13:00Z";
  const Reply asJson = Get(line_, range);
  EXPECT_EQ(asJson.status, 200);
  EXPECT_EQ(json::parse(asJson.body),
            json::parse(R"([["2026-12-11T12:00:00.000Z",1500],["2026-12-11T12:00:01.000Z",null,"no-answer"]])"));
  const Reply asCsv = Get(line_, range + "&format=csv");
  EXPECT_EQ(asCsv.status, 200);
  EXPECT_EQ(asCsv.contentType, "text/csv; charset=utf-8");
  // In CSV the error row leaves the value column empty, and the good row leaves the error column
  // empty.
  EXPECT_EQ(asCsv.body, "ts,value,error\n2026-12-11T12:00:00.000Z,1500,\n2026-12-11T12:00:01.000Z,,no-answer\n");

  struct Refusal {
    std::string query;
    int status;
    const char* code;
  };
  // An unknown tag gets 404. An unknown format, an unreadable time and a window whose start
  // follows its end each get 400.
  const Refusal refusals[] = {
      {"/api/history?tag=nothing&format=json", 404, "unknown-tag"},
      {"/api/history?tag=speed&format=xml", 400, "bad-request"},
      {"/api/history?tag=speed&from=noon", 400, "bad-request"},
      {"/api/history?tag=speed&from=2026-12-11T13:00Z&to=2026-12-11T12:00Z", 400, "bad-request"},
  };
  for (const Refusal& refusal : refusals) {
    const Reply refused = Get(line_, refusal.query);
    EXPECT_EQ(refused.status, refusal.status) << refusal.query;
    EXPECT_EQ(json::parse(refused.body)["code"], refusal.code) << refusal.query;
  }
  // With no window the history also reaches the gateway's own readings, and its newest entry must
  // hold the demo value of machine 01's register 120.
  EXPECT_TRUE(Eventually([&] {
    const json recent = json::parse(Get(line_, "/api/history?tag=speed&format=json").body);
    return !recent.empty() && recent.back()[1] == hostside::DemoRegisterValue(1, 120);
  })) << "the gateway's own readings never joined the history";
}

TEST_F(WebViewOnALine, SaysItKeepsNoHistoryWithoutAStore) {
  // Without a store folder the history is refused with 503, even for a tag that exists.
  const Reply refused = Get(line_, "/api/history?tag=speed&format=csv");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(json::parse(refused.body)["code"], "no-store");
}

TEST_F(WebViewOnALine, ServesItsOwnPageAndNothingElse) {
  const Reply page = Get(line_, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<script src=\"/app.js\""), std::string::npos);
  EXPECT_EQ(Get(line_, "/app.js").contentType, "text/javascript; charset=utf-8");
  EXPECT_EQ(Get(line_, "/style.css").status, 200);
  // Unknown files, dot-dot paths in plain and percent-encoded form, and paths reaching outside the
  // served files all get 404.
  for (const char* outside : {"/nothing.html", "/../CMakeLists.txt", "/%2e%2e/etc/passwd", "/index.html/..",
                              "/api/../../etc/passwd", "/etc/passwd"}) {
    EXPECT_EQ(Get(line_, outside).status, 404) << outside;
  }
  // A 10000-byte header is refused with 400 and a 10000-byte query with 414, before any API
  // answers.
  EXPECT_EQ(Get(line_, "/api/tags", {{"X-Padding", std::string(10000, 'a')}}).status, 400);
  EXPECT_EQ(Get(line_, "/api/tags?pad=" + std::string(10000, 'a')).status, 414);
  // A name that merely points at the loopback is not this server's name.
  EXPECT_EQ(Get(line_, "/api/tags", {{"Host", "rebound.example:80"}}).status, 421);
  // A Host of localhost with the server's own port is accepted.
  EXPECT_EQ(Get(line_, "/api/tags", {{"Host", "localhost:" + std::to_string(line_.port())}}).status, 200);
}

TEST_F(WebViewOnALine, ShowsTheMachinesAndTheirTagsAsTheyChange) {
  EXPECT_EQ(TagNamed(line_, "speed")["value"], hostside::DemoRegisterValue(1, 120));
  EXPECT_EQ(TagNamed(line_, "speed")["unit"], "rpm");
  // setpoint is the raw register scaled by 0.1, and door is bit 3 of machine 04's register 5; both
  // are derived from the demo registers.
  EXPECT_DOUBLE_EQ(TagNamed(line_, "setpoint")["value"].get<double>(), hostside::DemoRegisterValue(2, 0) * 0.1);
  EXPECT_EQ(TagNamed(line_, "counter")["value"], hostside::DemoRegisterValue(3, 1));
  EXPECT_EQ(TagNamed(line_, "door")["value"], (hostside::DemoRegisterValue(4, 5) >> 3) & 1);
  // Machines are named by two digits, "01" to "04". Each must be answering and show its status
  // word, a last good time and a positive latency.
  for (int machine = 1; machine <= 4; ++machine) {
    const json shown = MachineNamed(line_, "0" + std::to_string(machine));
    EXPECT_EQ(shown["comm"], "answering");
    EXPECT_EQ(shown["status_word"], hostside::DemoStatusWord(machine));
    EXPECT_TRUE(shown["last_good"].is_string());
    EXPECT_GT(shown["latency_ms"].get<double>(), 0.0);
  }

  line_.simulator().SetRegister(1, 120, 4242);
  EXPECT_TRUE(Eventually([&] { return TagNamed(line_, "speed")["value"] == 4242; }));
  // With no window the history holds at least the starting value and the new 4242, oldest first.
  const json history = json::parse(Get(line_, "/api/history?tag=speed").body);
  ASSERT_GE(history.size(), 2U);
  EXPECT_EQ(history.back()[1], 4242);
  EXPECT_EQ(history.front()[1], hostside::DemoRegisterValue(1, 120));
  EXPECT_EQ(Get(line_, "/api/history?tag=nothing").status, 404);

  // Once machine 04 stops answering it shows as disabled and its door tag as no-answer, while
  // machine 01 keeps answering.
  line_.simulator().SetPresent(4, false);
  EXPECT_TRUE(Eventually([&] { return MachineNamed(line_, "04")["comm"] == "disabled"; }));
  EXPECT_EQ(TagNamed(line_, "door")["quality"], "no-answer");
  EXPECT_EQ(MachineNamed(line_, "01")["comm"], "answering");
}

TEST_F(WebViewOnALine, CarriesOutAWriteAndAnswersWithTheValueReadBack) {
  // verify asks for the value to be read back after the write. The ack reports both values, and
  // the simulator's register holds the new one.
  const Reply written = Post(line_, R"({"tag":"speed","value":321,"verify":true})");
  ASSERT_EQ(written.status, 200) << written.body;
  const json ack = json::parse(written.body);
  EXPECT_EQ(ack["ok"], true);
  EXPECT_EQ(ack["value"], 321);
  EXPECT_EQ(ack["read_back"], 321);
  EXPECT_EQ(line_.simulator().Register(1, 120), 321);

  // setpoint is scaled by 0.1, so -12.5 goes out as raw -125, which the 16-bit register holds as
  // 65411; the request's id comes back in the answer.
  const Reply scaled = Post(line_, R"({"id":"mine","tag":"setpoint","value":-12.5})");
  ASSERT_EQ(scaled.status, 200) << scaled.body;
  EXPECT_EQ(json::parse(scaled.body)["id"], "mine");
  EXPECT_EQ(line_.simulator().Register(2, 0), static_cast<std::uint16_t>(-125));
}

TEST_F(WebViewOnALine, RefusesBadWritesBeforeAnythingGoesOnTheLine) {
  struct Case {
    std::string body;
    std::string contentType;
    int status;
    const char* code;  // null: the server's own refusal, not a command's
  };
  // The expected refusals: 403 for a read-only tag, and 400 for an unknown tag, a value of 70000,
  // a string value, text that is not JSON or a non-object body. A non-JSON content type gets 415,
  // and a body padded past the size limit gets 413.
  const std::vector<Case> cases = {
      {R"({"tag":"counter","value":1})", "application/json", 403, "not-writable"},
      {R"({"tag":"nothing","value":1})", "application/json", 400, "unknown-tag"},
      {R"({"tag":"speed","value":70000})", "application/json", 400, "out-of-range"},
      {R"({"tag":"speed","value":"7"})", "application/json", 400, "bad-request"},
      {"not json", "application/json", 400, "bad-request"},
      {"[1,2]", "application/json", 400, "bad-request"},
      {R"({"tag":"speed","value":5})", "text/plain", 415, "bad-request"},
      {R"({"tag":"speed","value":5,"pad":")" + std::string(5000, 'x') + "\"}", "application/json", 413, nullptr},
  };
  for (const Case& c : cases) {
    const Reply reply = Post(line_, c.body, c.contentType);
    EXPECT_EQ(reply.status, c.status) << c.body.substr(0, 60) << ": " << reply.body;
    if (c.code != nullptr) {
      EXPECT_EQ(json::parse(reply.body)["code"], c.code) << reply.body;
    }
  }
  // Neither the read-only counter nor speed changed, so none of the refused writes reached the
  // line.
  EXPECT_EQ(line_.simulator().Register(3, 1), hostside::DemoRegisterValue(3, 1));
  EXPECT_EQ(line_.simulator().Register(1, 120), hostside::DemoRegisterValue(1, 120));
}

TEST(WebViewWithAToken, WritesNeedTheTokenAndReadsDoNot) {
  WebLine line(200, "s3cret");
  const std::string body = R"({"tag":"speed","value":99})";
  // No header, a wrong bearer token and the right token without the Bearer scheme are all refused
  // with 401, and the register is left unchanged.
  EXPECT_EQ(Post(line, body).status, 401);
  EXPECT_EQ(Post(line, body, "application/json", {{"Authorization", "Bearer wrong"}}).status, 401);
  EXPECT_EQ(Post(line, body, "application/json", {{"Authorization", "s3cret"}}).status, 401);
  EXPECT_NE(line.simulator().Register(1, 120), 99);
  const Reply written = Post(line, body, "application/json", {{"Authorization", "Bearer s3cret"}});
  EXPECT_EQ(written.status, 200) << written.body;
  EXPECT_EQ(line.simulator().Register(1, 120), 99);
  // Reads stay open without the header.
  EXPECT_EQ(Get(line, "/api/tags").status, 200);
}

TEST_F(WebViewOnALine, StreamsASnapshotThenEveryChange) {
  httplib::Client client("127.0.0.1", line_.port());
  client.set_read_timeout(20);
  std::string stream;
  bool changed = false;
  // The callback sees the stream as it arrives; returning false ends the read, and with it the
  // Get.
  const httplib::Result result = client.Get("/api/events", [&](const char* data, std::size_t length) {
    stream.append(data, length);
    if (!changed && stream.find("event: snapshot") != std::string::npos) {
      changed = true;
      // The register changes only after the snapshot has arrived, so 5555 can only come in a later
      // tag event.
      line_.simulator().SetRegister(1, 120, 5555);
    }
    return stream.find("\"value\":5555") == std::string::npos;  // until the change arrives
  });
  const std::size_t snapshot = stream.find("event: snapshot\ndata: {");
  ASSERT_NE(snapshot, std::string::npos) << stream.substr(0, 300);
  const std::size_t change = stream.find("event: tag\ndata: {");
  EXPECT_GT(change, snapshot);
  EXPECT_NE(stream.find("\"name\":\"speed\"", change), std::string::npos);
  EXPECT_NE(stream.find("\"value\":5555", change), std::string::npos);
  // Events also carry id: lines.
  EXPECT_NE(stream.find("\nid: "), std::string::npos);
}

TEST_F(WebViewOnALine, ShowsTheWireTraceDecoded) {
  // Waiting for machine 02 to show as disabled ensures that its unanswered requests are already in
  // the trace.
  line_.simulator().SetPresent(2, false);
  ASSERT_TRUE(Eventually([&] { return MachineNamed(line_, "02")["comm"] == "disabled"; }));
  const json trace = json::parse(Get(line_, "/api/trace").body);
  bool request = false, reply = false, retry = false;
  for (const json& burst : trace) {
    const std::string frames = burst["frames"].dump();
    request = request || (burst["dir"] == "TX" && frames.find("request machine 01") != std::string::npos);
    reply = reply || (burst["dir"] == "RX" && frames.find("reply machine 01") != std::string::npos &&
                      frames.find("checksum right") != std::string::npos);
    retry = retry || burst["note"].get<std::string>().find("retry") != std::string::npos;
    // Each burst's hex is uppercase byte pairs separated by single spaces.
    EXPECT_TRUE(std::regex_match(burst["hex"].get<std::string>(), std::regex("([0-9A-F]{2} )*[0-9A-F]{2}")));
  }
  EXPECT_TRUE(request);
  EXPECT_TRUE(reply);
  EXPECT_TRUE(retry) << "a silent machine's requests are sent again";
}

TEST_F(WebViewOnALine, PublishesMetricsInThePrometheusTextFormat) {
  // The test waits for the bus load ratio to show before reading the whole exposition.
  ASSERT_TRUE(Eventually([&] { return Get(line_, "/metrics").body.find("torva_bus_load_ratio") != std::string::npos; }));
  const Reply metrics = Get(line_, "/metrics");
  EXPECT_EQ(metrics.contentType, "text/plain; version=0.0.4; charset=utf-8");
  for (const char* sample : {"torva_exchanges_total{line=\"cell7\"} ", "torva_machine_online{line=\"cell7\",machine=\"01\"} 1\n",
                             "torva_tag_value{line=\"cell7\",tag=\"speed\",unit=\"rpm\"} 1120\n",
                             "torva_failures_total{line=\"cell7\",kind=\"no_answer\"} 0\n",
                             "# TYPE torva_exchanges_total counter\n"}) {
    EXPECT_NE(metrics.body.find(sample), std::string::npos) << sample;
  }
  // Every sample line has line="cell7" as its first label, then any further lowercase labels, and
  // a number that may be negative or in exponent form.
  const std::regex sampleLine(R"(([a-z_]+)\{line="cell7"(,[a-z_]+="[^"]*")*\} -?[0-9.]+(e[-+][0-9]+)?)");
  std::istringstream lines(metrics.body);
  for (std::string text; std::getline(lines, text);) {
    if (text.starts_with("# HELP ") || text.starts_with("# TYPE ")) continue;
    EXPECT_TRUE(std::regex_match(text, sampleLine)) << text;
  }
}

// Machine 03 answers at 85 % of a roomy time-out (its delay a floor on its
// replies), the others at once: its replies near the time-out are counted in
// its document, the metrics report and /metrics, and no other machine's are.
TEST(WebViewOfASlowMachine, CountsItsRepliesNearTheTimeoutWhereverMetricsAreShown) {
  // 850 ms is 85 % of the 1000 ms time-out.
  constexpr int kTimeoutMs = 1000;
  constexpr int kDelayMs = 850;
  WebLine line(200, "", kTimeoutMs);
  // The fault is set only after a full poll, so machine 03's first replies are prompt.
  ASSERT_TRUE(Eventually([&] { return TagNamed(line, "door")["quality"] == "good"; })) << "every machine polled";
  sim::MachineFaults slow;
  slow.replyDelayMs = kDelayMs;
  line.simulator().SetFaults(3, slow);
  // Advice comes once the machine's usual reply time (the median of its
  // recent replies) is near: after more slow replies than prompt ones before.
  ASSERT_TRUE(Eventually([&] {
    const json shown = MachineNamed(line, "03");
    // value() gives 0 while near_timeout is missing, and the suggestion must be a number rather
    // than null.
    return shown.is_object() && shown.value("near_timeout", 0) >= 2 && shown["suggested_timeout_ms"].is_number();
  }))
      << Get(line, "/api/machines").body;
  const json machine = MachineNamed(line, "03");
  EXPECT_GE(machine["latency_max_ms"].get<double>(), kDelayMs);
  EXPECT_GE(machine["suggested_timeout_ms"].get<int>(), 1220) << "850 ms at 70 % of it";
  const json prompt = MachineNamed(line, "01");
  // A prompt machine counts no near replies and has a null suggestion.
  EXPECT_EQ(prompt["near_timeout"], 0);
  EXPECT_EQ(prompt["suggested_timeout_ms"], nullptr);

  // /api/metrics reports the configured time-out and the per-machine counts under machines.
  const json metrics = json::parse(Get(line, "/api/metrics").body);
  EXPECT_EQ(metrics["timeout_ms"], kTimeoutMs);
  EXPECT_GE(metrics["machines"]["03"]["near_timeout"].get<int>(), 1);
  EXPECT_EQ(metrics["machines"]["01"]["near_timeout"], 0);

  const std::string exposition = Get(line, "/metrics").body;
  EXPECT_NE(exposition.find("torva_timeout_milliseconds{line=\"cell7\"} 1000\n"), std::string::npos) << exposition;
  EXPECT_NE(exposition.find("torva_machine_near_timeout_total{line=\"cell7\",machine=\"01\"} 0\n"), std::string::npos);
  // Machine 03's count is read out with a regex and only needs to be at least one.
  const std::regex slowCount(R"(torva_machine_near_timeout_total\{line="cell7",machine="03"\} ([0-9]+)\n)");
  std::smatch count;
  ASSERT_TRUE(std::regex_search(exposition, count, slowCount)) << exposition;
  EXPECT_GE(std::stoi(count[1]), 1);
  EXPECT_NE(exposition.find("# TYPE torva_machine_near_timeout_total counter\n"), std::string::npos);
  EXPECT_NE(exposition.find("torva_machine_latency_max_milliseconds{line=\"cell7\",machine=\"03\"} "), std::string::npos);
}

// The crowd: streams that are never read, requests never finished, and a
// burst of reads. The gateway keeps polling through it: a gateway held up by
// its clients would make no exchange at all. How fast it polls meanwhile is
// the benchmarks' to measure.
TEST_F(WebViewOnALine, SlowAndManyClientsDoNotHoldUpThePolling) {
  std::vector<int> clients;
  // Fills every event stream the server allows with clients that send a full request and never
  // read.
  for (int i = 0; i < gateway::web::WebServer::kLargestStreams; ++i) {
    clients.push_back(ConnectIdle(line_.port(), "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  }
  // Forty more clients send a request cut off inside a header name and never finish it.
  for (int i = 0; i < 40; ++i) clients.push_back(ConnectIdle(line_.port(), "GET /api/tags HTTP/1.1\r\nHo"));
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  // Meanwhile one thread keeps making ordinary reads and counts the ones answered with 200.
  std::thread burst([&] {
    while (!stop) {
      if (Get(line_, "/api/tags").status == 200) ++answered;
    }
  });
  // Two full cycles of the four machines' blocks after the crowd came.
  const std::uint64_t before = line_.Exchanges();
  const bool polled = Eventually([&] { return line_.Exchanges() >= before + 8 && answered > 0; });
  // The burst thread is stopped and joined and every socket closed before the verdict, so a failed
  // wait leaves no thread or connection behind.
  stop = true;
  burst.join();
  // ConnectIdle returns -1 for any client that could not connect.
  for (int client : clients) EXPECT_GE(client, 0);
  for (int client : clients) close(client);
  EXPECT_TRUE(polled) << "exchanges: " << before << " before the crowd, " << line_.Exchanges() << " after";
  // The server still answers after the crowd has gone.
  EXPECT_EQ(Get(line_, "/api/machines").status, 200);
}

}  // namespace
