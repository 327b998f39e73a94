// A gateway's job file: the line it polls, the broker it publishes to, and
// the tags it serves, grouped by poll interval. Read from TOML; a bad file is
// refused with "file:line:column: what is wrong".
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gateway/listen_address.h"
#include "host/torva.h"
#include "hostlib/device_server.h"
#include "hostlib/line_parameters.h"
#include "hostlib/tag.h"

namespace gateway {

// A host's tag, and how the gateway publishes it.
struct Tag : hostside::Tag {
  double deadband = 0.0;
  bool writable = false;
  std::size_t group = 0;  // index into Job::groups
};

// Whether `value` moved beyond the tag's deadband since `published`.
bool MovedBeyondDeadband(const Tag& tag, std::optional<double> published, double value);

struct PollGroup {
  std::string name;
  int intervalMs = 1000;
};

struct LineConfig {
  std::string name;
  std::string port;  // empty: the built-in simulated line; a name the driver can open, or a link to one
  hostside::LineParameters settings = hostside::kDefaultLine;
  std::optional<int> timeoutMs;  // derived from the baud rate when absent
  int networkAllowanceMs = hostside::kDefaultNetworkAllowanceMs;  // added behind a device server
  int probeIntervalMs = 10000;   // a disabled machine is tried again this often
};

struct BrokerConfig {
  std::string host = "127.0.0.1";
  int port = 1883;
  std::string clientId;  // "torva-{line}" when absent
  std::string username;
  std::string password;
  std::string caFile;  // TLS when given
  // The gateway's own certificate and its key, for a broker that requires
  // clients to show one (mutual TLS); both or neither, with caFile.
  std::string certFile;
  std::string keyFile;
  std::string prefix = "torva";
  int keepaliveSeconds = 30;
};

struct PublishConfig {
  int heartbeatMs = 30000;
  int metricsMs = 5000;
  std::size_t bufferMessages = 10000;
  std::size_t bufferBytes = 8 * 1024 * 1024;
  std::int64_t bufferAgeS = 7 * 24 * 3600;  // data older than this is dropped rather than sent
};

// The durable store (gateway/store): data waiting for the broker and each tag's history.
struct StoreConfig {
  std::string folder;      // the state folder; none (data waits in memory) for a job read from text
  int historyDays = 30;    // readings older than this are trimmed
  std::int64_t historyMb = 2048;  // at most this much history (0: bounded by days only)
  int commitMs = 100;             // the longest a change waits for the commit that lets it go to the broker
};

// The web view, its API and /metrics; off unless the job has [http].
struct HttpConfig {
  ListenAddress listen;
  std::string token;  // asked of writes; needed where other machines reach the view
};

// The line as a Sparkplug B edge node, beside the JSON topics: each machine
// a device, each tag a metric.
struct SparkplugConfig {
  std::string groupId;
  std::string edgeNodeId;     // the line's name when absent
  std::string primaryHostId;  // empty: none; else births wait until that host is online
  bool jsonTopics = true;     // the JSON topics too, or Sparkplug alone
  // Of births, data and deaths: 0 as Sparkplug 3.0 has it, or 1 for the
  // broker's acknowledgement. The Last Will goes at 1 either way.
  int qos = 0;
};

struct Job {
  LineConfig line;
  BrokerConfig broker;
  PublishConfig publish;
  std::optional<SparkplugConfig> sparkplug;
  StoreConfig store;
  std::optional<HttpConfig> http;
  std::vector<PollGroup> groups;
  std::vector<Tag> tags;

  const Tag* FindTag(const std::string& name) const;
  // Whether the line publishes its JSON topics (all but a Sparkplug-only job).
  bool JsonTopics() const { return !sparkplug || sparkplug->jsonTopics; }
};

// "file:line:column: what is wrong", or "file: what is wrong" where no place is known.
class JobError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A job file's state folder is "<job stem>.state" beside it unless [store]
// folder names one (a relative name is beside the job file too).
Job ReadJobFile(const std::string& path);
std::string StateFolderOf(const std::string& jobPath, const std::string& folder);

// Where the packaged service keeps a line's state: torva-gateway@LINE runs
// the job JOBS/LINE.toml with --state STATES/LINE.
struct ServiceFolders {
  std::string jobs = "/etc/torva";
  std::string states = "/var/lib/torva";
};
struct ServiceState {
  std::string unit;    // "torva-gateway@cell1"
  std::string folder;  // "/var/lib/torva/cell1"
};
// The service's state of the job at `jobPath`; none for a job the service does not run.
std::optional<ServiceState> ServiceStateOf(const std::string& jobPath, const ServiceFolders& folders = {});
// The same from text; `sourceName` stands for the file in messages.
Job ReadJobText(const std::string& text, const std::string& sourceName);

// A topic level may not hold these, nor be empty.
bool IsTopicLevel(const std::string& text);

}  // namespace gateway
