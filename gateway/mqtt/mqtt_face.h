// The line on the broker as JSON topics: the publisher's face. It takes the
// link's events (connections, commands and set values, acknowledgements),
// keeps the data waiting for the broker in the store when there is one, and
// records each reading it reported in the store's history.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "gateway/core/face.h"
#include "gateway/mqtt/broker_link.h"
#include "gateway/mqtt/publisher.h"
#include "gateway/store/stored_outbox.h"

namespace gateway {

class MqttFace final : public Face {
 public:
  MqttFace(const Job& job, BrokerLink& link, LineFacts facts);

  const Publisher& publisher() const { return publisher_; }
  // Why the broker is not reached (refused, not trusted, away), for people; empty once connected.
  const std::string& brokerProblem() const { return brokerProblem_; }

  void Attach(const FaceContext& context) override;
  // Connects, where the job publishes JSON topics.
  FaceTrouble Start() override;
  // The retained line status turns offline (no Last Will).
  void Stop() override;
  void Serve(SteadyClock::time_point now) override;
  void MachineChanged(const MachineState& machine) override { publisher_.MachineChanged(machine); }
  void MachineRead(int machine, std::size_t group, SteadyClock::time_point now) override;
  void LineProblemChanged() override { publisher_.LineProblemChanged(context_->state); }
  void MetricsDue(SteadyClock::time_point now) override { publisher_.Metrics(context_->state, now); }
  void Report(FaceFigures& figures) const override;
  void UseStore(Store& store) override;
  void StoreCommitted() override;
  void LeaveStore() override;

 private:
  void Take(LinkEvent event);
  // The readings of the data message just sent, as it said, into the history.
  void RecordHistory();

  BrokerLink& link_;
  Publisher publisher_;
  std::optional<FaceContext> context_;
  std::string brokerProblem_;
  Store* store_ = nullptr;
  std::unique_ptr<StoredOutbox> storedOutbox_;
};

}  // namespace gateway
