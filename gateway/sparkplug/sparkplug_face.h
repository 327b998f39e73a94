// The line as a Sparkplug B edge node on a connection of its own: the edge
// node's face. It takes the connection's events (births on connecting, the
// primary host's state, DCMD and NCMD commands), answers a DCMD's write with
// the value read back, keeps the metrics that wait for a dead session in the
// store when there is one, and counts the commands its host hears no answer to.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "gateway/core/face.h"
#include "gateway/mqtt/broker_link.h"
#include "gateway/sparkplug/edge_node.h"
#include "gateway/store/stored_metrics.h"

namespace gateway {

class SparkplugFace final : public Face {
 public:
  SparkplugFace(const Job& job, BrokerLink& link, LineFacts facts);

  const sparkplug::EdgeNode& edgeNode() const { return edgeNode_; }
  // Commands refused or failed so far, and what befell the last
  // ("refused, nothing written: ..." or "... failed: ..."): its host hears no answer.
  std::uint64_t troubles() const { return troubles_; }
  const std::string& lastTrouble() const { return lastTrouble_; }

  void Attach(const FaceContext& context) override { context_.emplace(context); }
  FaceTrouble Start() override;
  // The node's NDEATH said as its goodbye.
  void Stop() override { link_.Stop(edgeNode_.Farewell()); }
  void Serve(SteadyClock::time_point now) override;
  void MachineChanged(const MachineState& machine) override;
  void MachineRead(int machine, std::size_t group, SteadyClock::time_point now) override;
  void MetricsDue(SteadyClock::time_point now) override;
  void Report(FaceFigures& figures) const override;
  void UseStore(Store& store) override;
  void StoreCommitted() override;
  void LeaveStore() override;

 private:
  void Take(const LinkEvent& event);
  void TakeCommand(const Incoming& message);
  void Answer(const Acknowledgement& ack);
  void NoteTrouble(std::string what);

  BrokerLink& link_;
  sparkplug::EdgeNode edgeNode_;
  std::optional<FaceContext> context_;
  std::uint64_t troubles_ = 0;
  std::string lastTrouble_;
  Store* store_ = nullptr;
  std::unique_ptr<StoredWaitingMetrics> storedMetrics_;
};

}  // namespace gateway
