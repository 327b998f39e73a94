// One line's gateway: polls the line's tags through the driver session,
// group by group at their intervals, and publishes what the machines report;
// carries out writes that come from the broker ahead of any poll. A machine
// that stops answering is disabled by the driver and tried again only every
// probe interval, so that it costs the others no more than its probe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "gateway/command.h"
#include "gateway/job.h"
#include "gateway/line_view.h"
#include "gateway/mqtt_link.h"
#include "gateway/outbox.h"
#include "gateway/poll_plan.h"
#include "hostlib/checked_write.h"
#include "hostlib/driver_session.h"

namespace gateway {

// How a machine's replies come, against the reply time-out.
struct MachineReplies {
  std::optional<double> latencyMs;  // the last answered block read's round trip
  double latencyMaxMs = 0;          // the slowest of them
  std::uint64_t nearTimeout = 0;    // answered reads and writes whose replies came near the time-out
};

struct GatewayMetrics {
  std::uint64_t exchanges = 0;
  std::uint64_t noAnswer = 0;
  std::uint64_t badReply = 0;
  std::uint64_t refused = 0;
  std::uint64_t writes = 0;
  std::uint64_t commandsRefused = 0;
  std::vector<double> lastCycleMs;  // a group's last cycle, as Job::groups
  double wireMs = 0;                // the exchanges' wire time, all told
  int timeoutMs = 0;                // the reply time-out in force
  std::map<int, MachineReplies> machines;
};

class Gateway {
 public:
  using SteadyClock = std::chrono::steady_clock;

  Gateway(const Job& job, hostside::DriverSession& session, std::string version);

  // Starts connecting to the broker; false, with the reason, when the
  // broker settings are refused.
  bool Connect(std::string* error);
  // Says goodbye: the retained status turns offline (no Last Will).
  void Disconnect();

  // The topics under the line: "{prefix}/{line}/{rest}".
  std::string Topic(const std::string& rest) const;
  // The retained line status, and the Last Will that overwrites it.
  Message OnlineStatus() const;
  Message OfflineStatus() const;

  // Serves until `stop` is set.
  void Run(const std::atomic<bool>& stop);
  // One pass: events from the broker, then every group, probe and report that is due.
  void Step(SteadyClock::time_point now);

  // From now on every change is shown on `view` too, and writes asked for
  // there are carried out like the broker's commands.
  void Show(LineView& view);

  const GatewayMetrics& metrics() const { return metrics_; }
  // Why the broker is not reached (refused, not trusted, away), for people;
  // empty once connected.
  const std::string& brokerProblem() const { return brokerProblem_; }
  const Outbox& outbox() const { return outbox_; }

 private:
  struct MachineState {
    bool seen = false;
    bool disabled = false;
    SteadyClock::time_point disabledSince{};
    std::optional<std::uint16_t> statusWord;
    std::optional<std::chrono::system_clock::time_point> lastGood;
    std::uint64_t exchanges = 0;
    std::uint64_t noAnswer = 0;
    std::uint64_t badReply = 0;
    std::string published;  // the retained status last sent
  };
  struct TagState {
    std::optional<double> value;
    std::string error;
    std::optional<double> published;
    std::string publishedError;
    std::optional<std::chrono::system_clock::time_point> readAt;
  };
  struct Report {  // a machine's data in one group
    SteadyClock::time_point lastSent{};
    bool everSent = false;
  };

  void HandleLinkEvents();
  void OnConnected();
  void HandleMessage(const Incoming& message);
  void CarryOutViewWrites();
  // The acknowledgement of a command read from `payload`.
  nlohmann::json Answer(const CommandReading& reading);
  nlohmann::json CarryOut(const WriteCommand& command);
  // The tag's value from a write's read-back, its reads counted.
  std::optional<double> ReadBack(const Tag& tag, const hostside::ReadBack& back);
  void Acknowledge(const Incoming& request, const std::string& payload);
  void PollGroup(std::size_t group, SteadyClock::time_point now);
  // The tags of `machine` in `group`, from the blocks just read.
  void DecodeTags(int machine, std::size_t group, std::map<BlockRef, hostside::BlockRead>& reads);
  hostside::BlockRead ReadBlock(const BlockRef& block, SteadyClock::time_point now);
  void NoteBlockRead(int machine, const hostside::BlockRead& read, SteadyClock::time_point now);
  void Account(int machine, hostside::Outcome outcome, SteadyClock::time_point now);
  // An answered call's reply time in the machine's figures.
  void NoteReply(int machine, const hostside::ReplyTime& time);
  void ProbeDisabled(SteadyClock::time_point now);
  void PublishData(int machine, std::size_t group, SteadyClock::time_point now);
  void PublishMachineStatus(int machine, bool evenIfUnchanged);
  nlohmann::json MachineStatus(int machine) const;
  // The status with the machine's number, exchanges and reply figures, as the view shows it.
  nlohmann::json ShownMachine(int machine) const;
  void ShowTag(std::size_t tag);
  // A machine's reply figures: latency_ms, latency_max_ms, near_timeout, suggested_timeout_ms.
  nlohmann::json RepliesJson(int machine) const;
  nlohmann::json MetricsReport(double busLoad) const;
  void PublishMetrics(SteadyClock::time_point now);
  // Published at once when the broker is there, else kept for later.
  void Send(Message message, bool keepWhileAway);
  void FlushOutbox();

  const Job& job_;
  hostside::DriverSession& session_;
  std::string version_;
  std::string sessionId_;
  MqttLink link_;
  PollPlan plan_;
  Outbox outbox_;
  RecentIds recentIds_;
  std::map<int, MachineState> machines_;
  std::vector<TagState> tags_;
  std::map<std::pair<int, std::size_t>, Report> reports_;
  std::vector<SteadyClock::time_point> nextCycle_;
  SteadyClock::time_point nextMetrics_{};
  SteadyClock::time_point lastMetrics_{};
  double wireAtLastMetrics_ = 0;
  double lastBusLoad_ = 0;  // wire time over wall time, between the last two metrics reports
  std::uint64_t sequence_ = 0;
  GatewayMetrics metrics_;
  LineView* view_ = nullptr;
  std::string brokerProblem_;
};

}  // namespace gateway
