// The line as a Sparkplug B edge node on its own connection to the broker:
// "spBv1.0/{group}/{type}/{node}[/{device}]", each machine a device.
//
// A session begins with NBIRTH (seq 0, the connection's bdSeq, which the
// connection's Last Will, the NDEATH, carries too), then a DBIRTH for each
// machine the driver has not given up. Values go as DDATA by alias when they
// move beyond their deadband; the line's figures as NDATA. A machine the
// driver gives up gets a DDEATH, and a DBIRTH when it answers again. Every
// message but the NDEATH carries seq, one more each time, 0 after 255. All
// go at the job's QoS (0 unless it says 1) but the Last Will, at 1.
//
// With a primary host, the session waits until the host's STATE says it is
// online, and ends (NDEATH, then a new connection) when it says offline.
// What moved while no session stood goes out after the device's next birth,
// marked historical.
//
// DCMD writes a device's writable tags, with the checks of every command,
// all of a message or none, and the value read back goes out as DDATA (and
// in a birth, until the tag's next poll). A failed read is a null value. NCMD
// "Node Control/Rebirth" births the node and its devices again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gateway/core/line_state.h"
#include "gateway/core/write_queue.h"
#include "gateway/job.h"
#include "gateway/mqtt/broker_link.h"
#include "gateway/render/documents.h"
#include "gateway/sparkplug/metric_catalogue.h"
#include "gateway/sparkplug/payload.h"
#include "gateway/sparkplug/waiting_metrics.h"

namespace gateway::sparkplug {

inline constexpr const char* kNamespace = "spBv1.0";

// The writes a command asks for (their answers for the caller to set), or
// why it is refused (then there are none).
struct CommandTaken {
  std::vector<WriteRequest> writes;
  std::string refusal;
};

class EdgeNode {
 public:
  EdgeNode(const Job& job, BrokerLink& link, LineFacts facts);

  // Connection attempt 0 takes this bdSeq, each later one the next (0 after 255).
  // Before the node's link starts.
  void StartBdSeqAt(std::uint64_t first) { firstBdSeq_ = first; }
  // The NDEATH of a connection attempt (counted from 0): the Last Will of that connection.
  // At QoS 1, as Sparkplug 3.0 asks of a Last Will.
  Message DeathOf(std::uint64_t attempt) const { return Death(job_, (firstBdSeq_ + attempt) % 256, 1); }
  // The NDEATH of the connection in use, to say goodbye with, at the node's QoS.
  Message Farewell() const { return Death(job_, bdSeq_, job_.sparkplug->qos); }
  // The device id of a machine: "m" and its two digits.
  static std::string DeviceId(int machine);

  void Connected(std::uint64_t attempt, const LineState& state, SystemClock::time_point now);
  void Disconnected();
  // A message on a topic the node subscribed to: the primary host's STATE, NCMD or DCMD.
  CommandTaken Take(const Incoming& message, const LineState& state, SystemClock::time_point now);
  void MachineChanged(const MachineState& machine, const LineState& state, SystemClock::time_point now);
  void MachineRead(int machine, std::size_t group, const LineState& state, SystemClock::time_point now);
  void Metrics(const LineState& state, SystemClock::time_point now);
  // A DCMD's write carried out: what was read back goes out.
  void Acknowledge(const Acknowledgement& ack, const LineState& state, SystemClock::time_point now);

  // Whether the node is born: connected, the primary host (if any) online, NBIRTH sent.
  bool born() const { return born_; }
  std::uint64_t bdSeq() const { return bdSeq_; }
  // Metrics kept for the next births, and those dropped for room.
  std::size_t historicalWaiting() const { return waiting_->size(); }
  std::uint64_t historicalDropped() const { return waiting_->dropped(); }
  // From now on what waits for a session waits in `waiting` (the store); in memory when null.
  void WaitIn(WaitingMetrics* waiting) { waiting_ = waiting != nullptr ? waiting : &memory_; }
  // A metric that waited where it can wait no longer, to wait here.
  void KeepWaiting(int machine, const Metric& metric) { waiting_->Keep(machine, metric); }

 private:
  static Message Death(const Job& job, std::uint64_t bdSeq, int qos);
  std::string Topic(const char* type, const std::string& device = "") const;
  void TakeState(const Incoming& message, const LineState& state, SystemClock::time_point now);
  CommandTaken TakeNodeCommand(const Payload& payload, const LineState& state, SystemClock::time_point now);
  CommandTaken TakeDeviceCommand(int machine, const Payload& payload);
  void Birth(const LineState& state, SystemClock::time_point now);
  void DeviceBirth(int machine, const LineState& state, SystemClock::time_point now);
  void SendHistory(int machine, const std::vector<Metric>& born, SystemClock::time_point now);
  bool Send(const char* type, const std::string& device, std::vector<Metric> metrics, SystemClock::time_point now);
  // Data that could not go out now goes out, historical, after the device's next birth.
  void SendOrKeep(int machine, std::vector<Metric> metrics, SystemClock::time_point now);
  bool DeviceLive(int machine) const;
  // Answering, and read since: a birth then shows values.
  bool Readable(int machine, const LineState& state) const;
  bool Moved(std::size_t tag, const TagState& read) const;
  // The line's state with the values DCMDs read back since their tags' last polls.
  LineState WithReadBacks(const LineState& state) const;

  const Job& job_;
  BrokerLink& link_;
  LineFacts facts_;
  MetricCatalogue catalogue_;
  std::uint64_t firstBdSeq_ = 0;
  std::uint64_t bdSeq_ = 0;
  std::uint64_t seq_ = 0;
  bool hostOnline_ = false;
  std::optional<std::uint64_t> hostStateTime_;  // the newest STATE's time stamp
  bool born_ = false;
  std::map<int, bool> devicesBorn_;
  std::map<int, std::optional<std::uint16_t>> statusShown_;
  std::vector<std::optional<double>> tagsShown_;  // as Job::tags: the value each metric shows; none: null
  // As Job::tags: the value a DCMD's write read back, newer than the tag's
  // last poll, so that a birth shows it; until the tag's next poll.
  std::vector<std::optional<TagState>> readBacks_;
  std::vector<Value> lineShown_;     // as the catalogue's node metrics
  MemoryWaitingMetrics memory_;
  WaitingMetrics* waiting_ = &memory_;
  std::uint64_t commands_ = 0;
};

}  // namespace gateway::sparkplug
