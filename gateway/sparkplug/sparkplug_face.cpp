/*
 * Joins the Sparkplug edge node to its broker link and to the rest of the gateway through the
 * FaceContext attached before use. Every method but the constructor reads context_, so Attach must
 * come first. Serve drains the link's events each turn: a connection births the node and stores
 * its bdSeq, a disconnect tells the edge node, and a message is taken as a command. A command's
 * writes go onto the context's write queue, and their replies come back through Answer. With a
 * store, the bdSeq and the waiting metrics outlive a restart, and LeaveStore hands the uncommitted
 * ones back to the node's memory.
 */
#include "gateway/sparkplug/sparkplug_face.h"

#include <fmt/format.h>

#include "gateway/store/store.h"

namespace gateway {

SparkplugFace::SparkplugFace(const Job& job, BrokerLink& link, LineFacts facts)
    : link_(link), edgeNode_(job, link, std::move(facts)) {}

FaceTrouble SparkplugFace::Start() {
  std::string error;
  // An empty FaceTrouble means the link started; otherwise the trouble names the broker and the
  // link's error.
  if (link_.Start(&error)) return {};
  return {BrokerTrouble(context_->job.broker, error)};
}

void SparkplugFace::Serve(SteadyClock::time_point) {
  while (std::optional<LinkEvent> event = link_.Poll()) Take(*event);
}

void SparkplugFace::Take(const LinkEvent& event) {
  if (event.kind == LinkEvent::kConnected) {
    edgeNode_.Connected(event.connection, context_->state, SystemClock::now());
    // Stored after Connected, so it holds the bdSeq the edge node reports for this session, and
    // UseStore starts the next run after it.
    if (store_ != nullptr) store_->SetFact("bdseq", edgeNode_.bdSeq());
  }
  if (event.kind == LinkEvent::kDisconnected) edgeNode_.Disconnected();
  if (event.kind == LinkEvent::kMessage) TakeCommand(event.message);
}

void SparkplugFace::TakeCommand(const Incoming& message) {
  sparkplug::CommandTaken taken = edgeNode_.Take(message, context_->state, SystemClock::now());
  // A refusal counts against the context and is noted; any writes returned alongside are still
  // queued below.
  if (!taken.refusal.empty()) {
    context_->commandRefused();
    NoteTrouble("refused, nothing written: " + message.topic + ": " + taken.refusal);
  }
  for (WriteRequest& request : taken.writes) {
    // The reply captures this, so the face must outlive every request it has queued.
    request.replyTo = [this](const Acknowledgement& ack) { Answer(ack); };
    context_->writes.Push(std::move(request));
  }
}

// The value read back goes out as the device's data; a failure only the log can tell.
void SparkplugFace::Answer(const Acknowledgement& ack) {
  edgeNode_.Acknowledge(ack, context_->state, SystemClock::now());
  // A write that succeeded or was refused is not counted here; only a failure is noted, with
  // whether it may have reached the machine.
  if (ack.ok || ack.Refused()) return;
  NoteTrouble(fmt::format("writing {} = {} failed: {}{}", ack.tag->name, ack.value, ack.code,
                          ack.mayHaveReached ? " (it may have reached the machine)" : ""));
}

void SparkplugFace::NoteTrouble(std::string what) {
  ++troubles_;
  lastTrouble_ = std::move(what);
}

void SparkplugFace::MachineChanged(const MachineState& machine) {
  edgeNode_.MachineChanged(machine, context_->state, SystemClock::now());
}

void SparkplugFace::MachineRead(int machine, std::size_t group, SteadyClock::time_point) {
  edgeNode_.MachineRead(machine, group, context_->state, SystemClock::now());
}

void SparkplugFace::MetricsDue(SteadyClock::time_point) { edgeNode_.Metrics(context_->state, SystemClock::now()); }

// A Sparkplug-only line's broker is the edge node's connection.
void SparkplugFace::Report(FaceFigures& figures) const {
  // When the job also publishes JSON topics, this face leaves the broker figures untouched.
  if (context_->job.JsonTopics()) return;
  figures.broker.connected = link_.connected();
  figures.broker.published = link_.published();
}

// A new run's first connection takes the bdSeq after the last run's, so
// that a late death of that run's session is never taken for this one's.
void SparkplugFace::UseStore(Store& store) {
  store_ = &store;
  // A stored bdSeq of 4 starts this run at 5; with none stored, the edge node keeps its own start.
  if (const std::optional<std::uint64_t> bdSeq = store.Fact("bdseq")) edgeNode_.StartBdSeqAt(*bdSeq + 1);
  // The waiting metrics move into the store, bounded by the job's bufferMessages.
  storedMetrics_ = std::make_unique<StoredWaitingMetrics>(store, context_->job.publish.bufferMessages);
  edgeNode_.WaitIn(storedMetrics_.get());
}

void SparkplugFace::StoreCommitted() { storedMetrics_->Committed(); }

void SparkplugFace::LeaveStore() {
  store_ = nullptr;
  edgeNode_.WaitIn(nullptr);
  // Metrics the store had not committed go back to the edge node to keep waiting, so leaving the
  // store does not lose them.
  for (const auto& [machine, metric] : storedMetrics_->TakeUncommitted()) edgeNode_.KeepWaiting(machine, metric);
}

}  // namespace gateway
