// The line's state on the broker, under "{prefix}/{line}/": the retained
// line and machine statuses, each machine's data per group when a value moved
// beyond its deadband or an error changed and at the heartbeat, the metrics,
// and the acknowledgements of writes. Data keeps its order behind what
// waits for the broker; statuses and metrics are of now and go out at once,
// or not at all (the statuses go out again on connecting).
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gateway/core/line_state.h"
#include "gateway/core/write_queue.h"
#include "gateway/job.h"
#include "gateway/mqtt/broker_link.h"
#include "gateway/mqtt/outbox.h"
#include "gateway/render/documents.h"

namespace gateway {

// The retained line status while the gateway is away: its Last Will and its goodbye.
Message OfflineStatus(const Job& job, const std::string& session);

class Publisher {
 public:
  Publisher(const Job& job, BrokerLink& link, LineFacts facts);

  // "{prefix}/{line}/{rest}".
  std::string Topic(std::string_view rest) const;
  // The retained line status while the gateway runs: with why no machine
  // can answer (`lineProblem`), or null.
  Message OnlineStatus(const std::string& lineProblem) const;

  // Retained state again on every connection, then what waited.
  void Connected(const LineState& state);
  // Nothing goes out from the connection's loss until the next Connected:
  // the link may be up again before the gateway has heard, and the
  // statuses go out before any data.
  void Disconnected() { session_ = false; }
  // The line status again, saying the line's problem or that it has none.
  void LineProblemChanged(const LineState& state);
  // The machine's status, when its standing or status word changed (counts alone change with every failure).
  void MachineChanged(const MachineState& machine);
  // The machine's data of `group`, when it moved or the heartbeat is due.
  void MachineRead(int machine, std::size_t group, const LineState& state, SteadyClock::time_point now);
  void Metrics(const LineState& state, SteadyClock::time_point now);
  // A message from the broker as a write, answered on the MQTT 5 response
  // topic when it gave a usable one, else on the line's cmd/ack; nullopt for
  // one that is none (a retained command, another topic).
  std::optional<WriteRequest> RequestOf(Incoming message);

  // Hands over the data its buffer lets go (the store: what it committed).
  void HandOver() { FlushOutbox(false); }
  // The broker has the message it acknowledged as `messageId`.
  void Acknowledged(int messageId) { waiting_->Acknowledged(messageId); }
  // Data waits in `buffer` from now on (the store), or again in memory when
  // `buffer` is null; sequence numbers go on from `lastSequence`.
  void WaitIn(WaitingData* buffer, std::uint64_t lastSequence);
  // A data message that waited where it can wait no longer, to wait here.
  void Keep(Message message, SystemClock::time_point polledAt) { waiting_->Push(std::move(message), polledAt); }
  // The sequence number of the last data message.
  std::uint64_t sequence() const { return sequence_; }
  // The tags of the data message the last MachineRead sent (none when it
  // sent nothing), and the time stamp it carried.
  const std::vector<std::size_t>& tagsSent() const { return tagsSent_; }
  SystemClock::time_point sentAt() const { return sentAt_; }

  BrokerFigures Broker() const;
  // Wire time over wall time between the last two metrics reports.
  double busLoad() const { return busLoad_; }
  const WaitingData& outbox() const { return *waiting_; }

 private:
  void Acknowledge(const std::string& responseTopic, const std::string& correlationData, const Acknowledgement& ack);
  // What a machine's retained status last said.
  struct StatusShown {
    Comm comm = Comm::kNeverSeen;
    std::optional<std::uint16_t> statusWord;
    bool operator==(const StatusShown&) const = default;
  };
  struct TagShown {
    std::optional<double> value;
    std::optional<hostside::Outcome> error;
  };
  struct Report {  // a machine's data in one group
    std::vector<std::size_t> tags;
    SteadyClock::time_point lastSent{};
    bool everSent = false;
  };

  void PublishStatus(const MachineState& machine);
  bool Moved(const Report& report, const LineState& state, SteadyClock::time_point now) const;
  void SendData(const std::string& topic, nlohmann::json data, SystemClock::time_point polledAt);
  // Hands over the data that waits, in order; `late` on connecting: it waited for the broker, and says so.
  void FlushOutbox(bool late);

  const Job& job_;
  BrokerLink& link_;
  LineFacts facts_;
  Outbox outbox_;
  WaitingData* waiting_ = &outbox_;
  std::vector<std::size_t> tagsSent_;
  SystemClock::time_point sentAt_{};
  std::map<int, std::optional<StatusShown>> statuses_;
  std::vector<TagShown> tagsShown_;  // as Job::tags
  std::map<std::pair<int, std::size_t>, Report> reports_;
  std::uint64_t sequence_ = 0;
  bool session_ = false;  // Connected, and no Disconnected since
  SteadyClock::time_point lastMetrics_{};
  double wireAtLastMetrics_ = 0;
  double busLoad_ = 0;
};

}  // namespace gateway
