#include "gateway/line_gateway.h"

#include <variant>

namespace gateway {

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
}

void LineGateway::HandleLinkEvents() {
  while (std::optional<LinkEvent> event = link_.Poll()) {
    if (event->kind == LinkEvent::kConnected) {
      brokerProblem_.clear();
      publisher_.Connected(state_);
    }
    if (event->kind == LinkEvent::kMessage) {
      if (std::optional<WriteRequest> request = publisher_.RequestOf(std::move(event->message))) {
        writes_.Push(std::move(*request));
      }
    }
    if (event->kind == LinkEvent::kProblem) brokerProblem_ = event->problem;
  }
  HandleSparkplugEvents();
  CarryOutWrites();
}

void LineGateway::HandleSparkplugEvents() {
  if (!edgeNode_) return;
  while (std::optional<LinkEvent> event = sparkplugLink_->Poll()) {
    if (event->kind == LinkEvent::kConnected) edgeNode_->Connected(event->connection, state_, SystemClock::now());
    if (event->kind == LinkEvent::kDisconnected) edgeNode_->Disconnected();
    if (event->kind == LinkEvent::kMessage) {
      sparkplug::CommandTaken taken = edgeNode_->Take(event->message, state_, SystemClock::now());
      if (!taken.refusal.empty()) {
        ++state_.metrics.commandsRefused;
        ++sparkplugRefusals_;
        lastSparkplugRefusal_ = event->message.topic + ": " + taken.refusal;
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
  ShowMetrics();
}

void LineGateway::ShowMetrics() {
  if (view_ != nullptr) view_->SetMetrics(state_.metrics, publisher_.busLoad(), publisher_.Broker());
}

void LineGateway::BeforeExchange() { HandleLinkEvents(); }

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
}

}  // namespace gateway
