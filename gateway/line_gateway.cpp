#include "gateway/line_gateway.h"

#include <fmt/format.h>

#include <variant>

namespace gateway {
namespace {

constexpr auto kTrimInterval = std::chrono::minutes(1);
constexpr std::uint64_t kMegabyte = 1024 * 1024;

}  // namespace

LineGateway::LineGateway(const Job& job, Line& line, BrokerLink& link, LineFacts facts, BrokerLink* sparkplugLink)
    : job_(job),
      link_(link),
      facts_(facts),
      state_(InitialState(job, line.timeoutMs())),
      poller_(job, line, state_),
      publisher_(job, link, facts),
      sparkplugLink_(sparkplugLink),
      nextCycle_(job.groups.size()) {
  if (job.sparkplug && sparkplugLink != nullptr) edgeNode_.emplace(job, *sparkplugLink, std::move(facts));
}

void LineGateway::Show(LineView& view) {
  view_ = &view;
  view.Attach(job_, facts_, state_, writes_);
  ShowMetrics();
}

void LineGateway::Step(SteadyClock::time_point now) {
  now_ = now;
  passBegan_ = SteadyClock::now();
  HandleLinkEvents();
  for (std::size_t group = 0; group < job_.groups.size(); ++group) {
    if (now < nextCycle_[group]) continue;
    nextCycle_[group] = now + std::chrono::milliseconds(job_.groups[group].intervalMs);
    poller_.PollGroup(group, now, *this);
    ShowMetrics();
  }
  poller_.ProbeDue(now);
  if (now >= nextMetrics_) {
    nextMetrics_ = now + std::chrono::milliseconds(job_.publish.metricsMs);
    publisher_.Metrics(state_, now);
    if (edgeNode_) edgeNode_->Metrics(state_, SystemClock::now());
    ShowMetrics();
  }
  LookAfterStore();
}

void LineGateway::UseStore(Store& store) {
  store_ = &store;
  storedOutbox_ = std::make_unique<StoredOutbox>(store, job_.publish.bufferMessages, job_.publish.bufferBytes,
                                                 std::chrono::seconds(job_.publish.bufferAgeS));
  publisher_.WaitIn(storedOutbox_.get(), store.Fact("sequence").value_or(0));
  // A new run's first connection takes the bdSeq after the last run's, so
  // that a late death of that run's session is never taken for this one's.
  if (!edgeNode_) return;
  if (const std::optional<std::uint64_t> bdSeq = store.Fact("bdseq")) edgeNode_->StartBdSeqAt(*bdSeq + 1);
  storedMetrics_ = std::make_unique<StoredWaitingMetrics>(store, job_.publish.bufferMessages);
  edgeNode_->WaitIn(storedMetrics_.get());
}

void LineGateway::SetStoreProblem(const std::string& problem) {
  state_.metrics.storeProblem = problem;
  ShowMetrics();
}

void LineGateway::LookAfterStore() {
  if (store_ == nullptr) return;
  const SteadyClock::time_point now = now_ + (SteadyClock::now() - passBegan_);  // a pass may take seconds
  if (now >= nextTrim_) {  // a transaction of its own, apart from the cadence of data
    nextTrim_ = now + kTrimInterval;
    store_->TrimHistory(SystemClock::now() - std::chrono::days(job_.store.historyDays),
                        static_cast<std::uint64_t>(job_.store.historyMb) * kMegabyte);
    CommitStore();
  } else if (store_->pending() && now - lastCommit_ >= std::chrono::milliseconds(job_.store.commitMs)) {
    lastCommit_ = now;
    CommitStore();
  }
  if (!store_->problem().empty()) LeaveStore();
}

// What waited uncommitted goes to memory with the rest, for good.
void LineGateway::LeaveStore() {
  const std::string problem = store_->problem();
  publisher_.WaitIn(nullptr, publisher_.sequence());
  for (StoredOutbox::Uncommitted& left : storedOutbox_->TakeUncommitted()) {
    publisher_.Keep(std::move(left.message), left.polledAt);
  }
  publisher_.HandOver();
  if (edgeNode_) {
    edgeNode_->WaitIn(nullptr);
    if (storedMetrics_) {
      for (const auto& [machine, metric] : storedMetrics_->TakeUncommitted()) edgeNode_->KeepWaiting(machine, metric);
    }
  }
  store_ = nullptr;
  SetStoreProblem(problem);
}

void LineGateway::CommitStore() {
  store_->Commit();
  if (!store_->problem().empty()) return;  // what the commit held goes to memory (LeaveStore)
  storedOutbox_->Committed();
  if (storedMetrics_) storedMetrics_->Committed();
  publisher_.HandOver();
}

void LineGateway::RecordHistory(const std::vector<std::size_t>& tags, SystemClock::time_point at) {
  if (store_ == nullptr || tags.empty()) return;
  for (const std::size_t tag : tags) {
    const TagState& read = state_.tags[tag];
    HistoryPoint point{at, read.error ? std::nullopt : read.value, ""};
    if (read.error) point.error = hostside::OutcomeName(*read.error);
    store_->Record(job_.tags[tag].name, point);
  }
  store_->SetFact("sequence", publisher_.sequence());
}

void LineGateway::HandleLinkEvents() {
  while (std::optional<LinkEvent> event = link_.Poll()) {
    if (event->kind == LinkEvent::kConnected) {
      brokerProblem_.clear();
      publisher_.Connected(state_);
    }
    if (event->kind == LinkEvent::kDisconnected) publisher_.Disconnected();
    if (event->kind == LinkEvent::kMessage) {
      if (std::optional<WriteRequest> request = publisher_.RequestOf(std::move(event->message))) {
        writes_.Push(std::move(*request));
      }
    }
    if (event->kind == LinkEvent::kProblem) brokerProblem_ = event->problem;
    if (event->kind == LinkEvent::kAcknowledged) publisher_.Acknowledged(event->messageId);
  }
  HandleSparkplugEvents();
  CarryOutWrites();
}

void LineGateway::NoteSparkplugTrouble(std::string what) {
  ++sparkplugTroubles_;
  lastSparkplugTrouble_ = std::move(what);
}

void LineGateway::HandleSparkplugEvents() {
  if (!edgeNode_) return;
  while (std::optional<LinkEvent> event = sparkplugLink_->Poll()) {
    if (event->kind == LinkEvent::kConnected) {
      edgeNode_->Connected(event->connection, state_, SystemClock::now());
      if (store_ != nullptr) store_->SetFact("bdseq", edgeNode_->bdSeq());
    }
    if (event->kind == LinkEvent::kDisconnected) edgeNode_->Disconnected();
    if (event->kind == LinkEvent::kMessage) {
      sparkplug::CommandTaken taken = edgeNode_->Take(event->message, state_, SystemClock::now());
      if (!taken.refusal.empty()) {
        ++state_.metrics.commandsRefused;
        NoteSparkplugTrouble("refused, nothing written: " + event->message.topic + ": " + taken.refusal);
      }
      for (WriteRequest& request : taken.writes) writes_.Push(std::move(request));
    }
  }
}

void LineGateway::CarryOutWrites() {
  while (std::optional<WriteRequest> request = writes_.Take()) Answer(*request);
}

void LineGateway::Answer(WriteRequest& request) {
  const Acknowledgement ack = AcknowledgementOf(request);
  if (auto* waiting = std::get_if<std::promise<Acknowledgement>>(&request.replyTo)) {
    waiting->set_value(ack);
  } else if (std::holds_alternative<DeviceCommandReply>(request.replyTo)) {
    if (edgeNode_) edgeNode_->Acknowledge(ack, state_, SystemClock::now());
    if (!ack.ok && !ack.Refused()) {
      NoteSparkplugTrouble(fmt::format("writing {} = {} failed: {}{}", ack.tag->name, ack.value, ack.code,
                                       ack.mayHaveReached ? " (it may have reached the machine)" : ""));
    }
  } else {
    publisher_.Acknowledge(std::get<BrokerReply>(request.replyTo), ack);
  }
}

// A command whose id was answered before is answered alike, and not carried out again.
Acknowledgement LineGateway::AcknowledgementOf(const WriteRequest& request) {
  const CommandReading reading = request.Read(job_);
  if (const Acknowledgement* first = reading.id.empty() ? nullptr : answered_.Find(reading.id)) return *first;
  Acknowledgement ack;
  if (reading.command) {
    ack = poller_.Write(*reading.command, now_, *this);
  } else {
    ++state_.metrics.commandsRefused;
    ack = Refusal(reading);
  }
  if (!ack.id.empty()) answered_.Remember(ack);
  return ack;
}

void LineGateway::SetLineProblem(const std::string& problem, SteadyClock::time_point now) {
  if (problem == state_.metrics.lineProblem) return;
  if (problem.empty()) {
    for (MachineState& machine : state_.machines) machine.probeDue = now;
  }
  state_.metrics.lineProblem = problem;
  publisher_.LineProblemChanged(state_);
  ShowMetrics();
}

// A Sparkplug-only line's broker is the edge node's connection.
void LineGateway::ShowMetrics() {
  if (view_ == nullptr) return;
  BrokerFigures broker = publisher_.Broker();
  if (!job_.JsonTopics() && sparkplugLink_ != nullptr) {
    broker.connected = sparkplugLink_->connected();
    broker.published = sparkplugLink_->published();
  }
  view_->SetMetrics(state_.metrics, publisher_.busLoad(), broker);
}

void LineGateway::BeforeExchange() {
  HandleLinkEvents();
  LookAfterStore();
}

void LineGateway::MachineChanged(const MachineState& machine) {
  publisher_.MachineChanged(machine);
  if (edgeNode_) edgeNode_->MachineChanged(machine, state_, SystemClock::now());
  if (view_ != nullptr) view_->SetMachine(machine);
}

void LineGateway::TagRead(std::size_t tag) {
  if (view_ != nullptr) view_->SetTag(tag, state_.tags[tag]);
}

void LineGateway::MachineRead(int machine, std::size_t group, SteadyClock::time_point now) {
  publisher_.MachineRead(machine, group, state_, now);
  if (edgeNode_) edgeNode_->MachineRead(machine, group, state_, SystemClock::now());
  RecordHistory(publisher_.tagsSent(), publisher_.sentAt());
  LookAfterStore();
}

}  // namespace gateway
