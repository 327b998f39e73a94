// One line's gateway, whatever plays the line and the broker: polls the
// line's groups at their intervals into the line's one typed state, shows
// that state on each of its faces (the broker's JSON topics and the
// Sparkplug B edge node always, others as they are added), and carries out
// the writes the faces put in the one write queue ahead of any poll,
// answering a repeated command id with its first acknowledgement.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gateway/core/write_command.h"
#include "gateway/core/face.h"
#include "gateway/core/polled_line.h"
#include "gateway/core/line_state.h"
#include "gateway/core/poller.h"
#include "gateway/core/write_queue.h"
#include "gateway/job.h"
#include "gateway/line_view.h"
#include "gateway/mqtt/broker_link.h"
#include "gateway/mqtt/mqtt_face.h"
#include "gateway/render/documents.h"
#include "gateway/sparkplug/sparkplug_face.h"
#include "gateway/view_face.h"

namespace gateway {

class LineGateway final : private PollEvents {
 public:
  // With a [sparkplug] job and `sparkplugLink`, the line is also a Sparkplug B edge node on that link.
  LineGateway(const Job& job, PolledLine& line, BrokerLink& link, LineFacts facts, BrokerLink* sparkplugLink = nullptr);

  // From now on `face` shows the line too, after the faces added before it.
  void AddFace(Face& face);
  // Starts every face in the order added; the first trouble, when one cannot start.
  FaceTrouble Start();
  // Stops every face, the last added first.
  void Stop();

  // One pass: what came in to the faces and the writes, then every group, probe and report that is due.
  void Step(SteadyClock::time_point now);
  // From now on every change is shown on `view` too, and writes asked for
  // there are carried out like the broker's commands.
  void Show(LineView& view);

  const Publisher& publisher() const { return mqtt_.publisher(); }
  const sparkplug::EdgeNode* edgeNode() const { return sparkplug_ ? &sparkplug_->edgeNode() : nullptr; }
  // Sparkplug commands refused or failed so far, and what befell the last
  // ("refused, nothing written: ..." or "... failed: ..."): its host hears no answer.
  std::uint64_t sparkplugTroubles() const { return sparkplug_ ? sparkplug_->troubles() : 0; }
  const std::string& lastSparkplugTrouble() const;
  const LineState& state() const { return state_; }
  WriteQueue& writes() { return writes_; }
  // Why no machine of the line can answer, for the metrics (a device server
  // away); empty when the line is there. When it comes back, every disabled
  // machine is probed at once.
  void SetLineProblem(const std::string& problem, SteadyClock::time_point now);
  // Why the broker is not reached (refused, not trusted, away), for people; empty once connected.
  const std::string& brokerProblem() const { return mqtt_.brokerProblem(); }
  // From now on data waits for the broker's acknowledgement in `store`,
  // what an earlier run left there first, and each reported reading joins
  // the history. A store that fails is left for the memory outbox, for good,
  // and its problem shown in the metrics.
  void UseStore(Store& store);
  // Why the store is not used (it could not be opened, or a write failed); empty while it is.
  void SetStoreProblem(const std::string& problem);
  const std::string& storeProblem() const { return state_.metrics.storeProblem; }

 private:
  void Serve();
  void CarryOutWrites();
  void Answer(WriteRequest& request);
  Acknowledgement AcknowledgementOf(const WriteRequest& request);
  void ShowMetrics();
  // Commits the store's writes when the last commit is far enough behind,
  // hands over what is committed, trims the history when due, and leaves the
  // store when it failed.
  void LookAfterStore();
  void LeaveStore();
  // Commits, and has the faces hand over what the commit made durable.
  void CommitStore();

  void BeforeExchange() override;
  void MachineChanged(const MachineState& machine) override;
  void TagRead(std::size_t tag) override;
  void MachineRead(int machine, std::size_t group, SteadyClock::time_point now) override;

  const Job& job_;
  LineFacts facts_;
  LineState state_;
  Poller poller_;
  WriteQueue writes_;
  FaceContext faceContext_;
  MqttFace mqtt_;
  std::unique_ptr<SparkplugFace> sparkplug_;  // with a [sparkplug] job and its link
  std::vector<std::unique_ptr<ViewFace>> views_;
  std::vector<Face*> faces_;  // in the order added
  AnsweredCommands answered_;
  std::vector<SteadyClock::time_point> nextCycle_;
  SteadyClock::time_point nextMetrics_{};
  SteadyClock::time_point now_{};  // the pass's time, for writes taken between exchanges
  Store* store_ = nullptr;
  SteadyClock::time_point nextTrim_{};
  SteadyClock::time_point lastCommit_{};
  SteadyClock::time_point passBegan_{};  // by the steady clock, whatever clock the pass's time is of
};

}  // namespace gateway
