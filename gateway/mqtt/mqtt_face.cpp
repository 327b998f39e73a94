/*
 * Connects the gateway's face interface to a BrokerLink and a Publisher. Serve drains the link's
 * events on the gateway's thread and routes each one to the publisher; incoming commands and set
 * values are pushed as write requests. Attach must come first, since Start, Stop, MachineRead and
 * the store calls all read the context it stores. While a store is in use, data waits in a
 * StoredOutbox, and the readings of each data message sent are recorded into the store's history
 * along with the sequence reached.
 */
#include "gateway/mqtt/mqtt_face.h"

#include "gateway/store/store.h"

namespace gateway {

MqttFace::MqttFace(const Job& job, BrokerLink& link, LineFacts facts)
    : link_(link), publisher_(job, link, std::move(facts)) {}

void MqttFace::Attach(const FaceContext& context) { context_.emplace(context); }

FaceTrouble MqttFace::Start() {
  std::string error;
  // When the job has no JSON topics the link is never started and no trouble is returned;
  // otherwise a refused start is reported with the broker's host and port in front.
  if (!context_->job.JsonTopics() || link_.Start(&error)) return {};
  return {BrokerTrouble(context_->job.broker, error)};
}

void MqttFace::Stop() { link_.Stop(OfflineStatus(context_->job, context_->facts.session)); }

void MqttFace::Serve(SteadyClock::time_point) {
  while (std::optional<LinkEvent> event = link_.Poll()) Take(std::move(*event));
}

void MqttFace::Take(LinkEvent event) {
  switch (event.kind) {
    case LinkEvent::kConnected:
      brokerProblem_.clear();
      publisher_.Connected(context_->state);
      break;
    case LinkEvent::kDisconnected:
      publisher_.Disconnected();
      break;
    case LinkEvent::kMessage:
      // A retained message, or a topic that is neither cmd nor a tag's set topic, gives nullopt
      // and nothing is pushed.
      if (std::optional<WriteRequest> request = publisher_.RequestOf(std::move(event.message))) {
        context_->writes.Push(std::move(*request));
      }
      break;
    case LinkEvent::kProblem:
      // The reason stays until the next kConnected clears it.
      brokerProblem_ = event.problem;
      break;
    case LinkEvent::kAcknowledged:
      publisher_.Acknowledged(event.messageId);
      break;
  }
}

void MqttFace::MachineRead(int machine, std::size_t group, SteadyClock::time_point now) {
  publisher_.MachineRead(machine, group, context_->state, now);
  RecordHistory();
}

void MqttFace::RecordHistory() {
  const std::vector<std::size_t>& tags = publisher_.tagsSent();
  // tagsSent is cleared on every MachineRead and refilled only when the group was published, so an
  // unchanged reading records nothing.
  if (store_ == nullptr || tags.empty()) return;
  for (const std::size_t tag : tags) {
    const TagState& read = context_->state.tags[tag];
    // Every point of one message shares the publisher's sentAt; a failed read has no value and
    // carries the outcome's name instead.
    HistoryPoint point{publisher_.sentAt(), read.error ? std::nullopt : read.value, ""};
    if (read.error) point.error = hostside::OutcomeName(*read.error);
    store_->Record(context_->job.tags[tag].name, point);
  }
  // UseStore reads this fact back, so numbering resumes after a restart instead of starting again
  // from 0.
  store_->SetFact("sequence", publisher_.sequence());
}

void MqttFace::Report(FaceFigures& figures) const {
  figures.broker = publisher_.Broker();
  figures.busLoad = publisher_.busLoad();
}

void MqttFace::UseStore(Store& store) {
  const Job& job = context_->job;
  store_ = &store;
  storedOutbox_ = std::make_unique<StoredOutbox>(store, job.publish.bufferMessages, job.publish.bufferBytes,
                                                 std::chrono::seconds(job.publish.bufferAgeS));
  // WaitIn keeps the larger of the sequence already reached and the stored one.
  publisher_.WaitIn(storedOutbox_.get(), store.Fact("sequence").value_or(0));
}

void MqttFace::StoreCommitted() {
  storedOutbox_->Committed();
  publisher_.HandOver();
}

// What waited uncommitted goes to memory with the rest, for good.
void MqttFace::LeaveStore() {
  store_ = nullptr;
  // The publisher returns to its in-memory outbox, keeping its sequence, before the uncommitted
  // messages go to Keep with their original poll times.
  publisher_.WaitIn(nullptr, publisher_.sequence());
  for (StoredOutbox::Uncommitted& left : storedOutbox_->TakeUncommitted()) {
    publisher_.Keep(std::move(left.message), left.polledAt);
  }
  publisher_.HandOver();
}

}  // namespace gateway
