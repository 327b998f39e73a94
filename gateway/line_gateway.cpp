/*
 * Drives one line's gateway pass by pass: Step lets every face serve what came in and carries out
 * the queued writes, then polls each group whose interval has come, probes, reports metrics when
 * due and looks after the store. The poller calls back through the PollEvents overrides, which
 * pass each change to every face in the order added and give the faces and the store a turn
 * between exchanges. All faces share faceContext_, which carries the job, facts, state and write
 * queue. Once the store reports a problem it is left for good, and the faces keep their data in
 * memory.
 */
#include "gateway/line_gateway.h"


#include <variant>

#include "gateway/store/store.h"

namespace gateway {
namespace {

constexpr auto kTrimInterval = std::chrono::minutes(1);
constexpr std::uint64_t kMegabyte = 1024 * 1024;

}  // namespace

// The initialisers depend on declaration order: state_ is built before poller_ and faceContext_,
// which take it by reference. nextCycle_ starts with one default time per group, so every group is
// due on the first Step.
LineGateway::LineGateway(const Job& job, PolledLine& line, BrokerLink& link, LineFacts facts, BrokerLink* sparkplugLink)
    : job_(job),
      facts_(std::move(facts)),
      state_(InitialState(job, line.timeoutMs())),
      poller_(job, line, state_),
      faceContext_{job, facts_, state_, writes_, [this] { ++state_.metrics.commandsRefused; }},
      mqtt_(job, link, facts_),
      nextCycle_(job.groups.size()) {
  AddFace(mqtt_);
  // The JSON face is always added; the Sparkplug face only with a [sparkplug] job and a link.
  if (!job.sparkplug || sparkplugLink == nullptr) return;
  sparkplug_ = std::make_unique<SparkplugFace>(job, *sparkplugLink, facts_);
  AddFace(*sparkplug_);
}

void LineGateway::AddFace(Face& face) {
  faces_.push_back(&face);
  face.Attach(faceContext_);
  // A face added after UseStore, such as a view, is handed the store at once. ShowMetrics then
  // gives every face, the new one included, current figures.
  if (store_ != nullptr) face.UseStore(*store_);
  ShowMetrics();
}

FaceTrouble LineGateway::Start() {
  for (Face* face : faces_) {
    FaceTrouble trouble = face->Start();
    // Later faces are left unstarted once one fails.
    if (!trouble.what.empty()) return trouble;
  }
  return {};
}

void LineGateway::Stop() {
  for (auto face = faces_.rbegin(); face != faces_.rend(); ++face) (*face)->Stop();
}

void LineGateway::Show(LineView& view) {
  AddFace(*views_.emplace_back(std::make_unique<ViewFace>(view)));
}

const std::string& LineGateway::lastSparkplugTrouble() const {
  static const std::string none;
  return sparkplug_ ? sparkplug_->lastTrouble() : none;
}

void LineGateway::Step(SteadyClock::time_point now) {
  now_ = now;
  passBegan_ = SteadyClock::now();
  Serve();
  for (std::size_t group = 0; group < job_.groups.size(); ++group) {
    if (now < nextCycle_[group]) continue;
    // The next cycle counts from this pass's time, not from when the group was due, so a late pass
    // shifts the schedule rather than polling twice to catch up.
    nextCycle_[group] = now + std::chrono::milliseconds(job_.groups[group].intervalMs);
    poller_.PollGroup(group, now, *this);
    ShowMetrics();
  }
  poller_.ProbeDue(now);
  if (now >= nextMetrics_) {
    nextMetrics_ = now + std::chrono::milliseconds(job_.publish.metricsMs);
    for (Face* face : faces_) face->MetricsDue(now);
    ShowMetrics();
  }
  LookAfterStore();
}

void LineGateway::UseStore(Store& store) {
  store_ = &store;
  for (Face* face : faces_) face->UseStore(store);
}

void LineGateway::SetStoreProblem(const std::string& problem) {
  state_.metrics.storeProblem = problem;
  ShowMetrics();
}

void LineGateway::LookAfterStore() {
  if (store_ == nullptr) return;
  // now_ is the pass's start and may come from another clock; adding the steady time spent since
  // passBegan_ lets commits and trims see a long poll. After 3 s of polling, now is now_ + 3 s.
  const SteadyClock::time_point now = now_ + (SteadyClock::now() - passBegan_);  // a pass may take seconds
  if (now >= nextTrim_) {  // a transaction of its own, apart from the cadence of data
    nextTrim_ = now + kTrimInterval;
    // History is trimmed both to readings newer than historyDays by the wall clock and to
    // historyMb megabytes.
    store_->TrimHistory(SystemClock::now() - std::chrono::days(job_.store.historyDays),
                        static_cast<std::uint64_t>(job_.store.historyMb) * kMegabyte);
    CommitStore();
  } else if (store_->pending() && now - lastCommit_ >= std::chrono::milliseconds(job_.store.commitMs)) {
    lastCommit_ = now;
    CommitStore();
  }
  // Checked after every look, since either the commit or the trim may have failed.
  if (!store_->problem().empty()) LeaveStore();
}

// What waited uncommitted goes to memory with the rest, for good.
void LineGateway::LeaveStore() {
  // Copied before store_ is cleared, so the problem can still be shown afterwards.
  const std::string problem = store_->problem();
  for (Face* face : faces_) face->LeaveStore();
  store_ = nullptr;
  SetStoreProblem(problem);
}

void LineGateway::CommitStore() {
  store_->Commit();
  if (!store_->problem().empty()) return;  // what the commit held goes to memory (LeaveStore)
  for (Face* face : faces_) face->StoreCommitted();
}

// What came in to each face, then the writes it asked for.
void LineGateway::Serve() {
  for (Face* face : faces_) face->Serve(now_);
  CarryOutWrites();
}

void LineGateway::CarryOutWrites() {
  while (std::optional<WriteRequest> request = writes_.Take()) Answer(*request);
}

void LineGateway::Answer(WriteRequest& request) {
  const Acknowledgement ack = AcknowledgementOf(request);
  // A thread waiting on a future gets the acknowledgement through its promise; otherwise the
  // callback is called, unless it is empty.
  if (auto* waiting = std::get_if<std::promise<Acknowledgement>>(&request.replyTo)) {
    waiting->set_value(ack);
  } else if (const AnswerHere& answer = std::get<AnswerHere>(request.replyTo)) {
    answer(ack);
  }
}

// A command whose id was answered before is answered alike, and not carried out again.
Acknowledgement LineGateway::AcknowledgementOf(const WriteRequest& request) {
  const CommandReading reading = request.Read(job_);
  // An empty id is never looked up, so commands without an id are always carried out.
  if (const Acknowledgement* first = reading.id.empty() ? nullptr : answered_.Find(reading.id)) return *first;
  Acknowledgement ack;
  if (reading.command) {
    ack = poller_.Write(*reading.command, now_, *this);
  } else {
    ++state_.metrics.commandsRefused;
    ack = Refusal(reading);
  }
  // Only acknowledgements with an id are remembered for repeats.
  if (!ack.id.empty()) answered_.Remember(ack);
  return ack;
}

void LineGateway::SetLineProblem(const std::string& problem, SteadyClock::time_point now) {
  // An unchanged problem is ignored, so faces are not told twice.
  if (problem == state_.metrics.lineProblem) return;
  if (problem.empty()) {
    // The line coming back makes every machine retry at once rather than waiting for its probe.
    for (MachineState& machine : state_.machines) machine.health.RetryNow(now);
  }
  state_.metrics.lineProblem = problem;
  for (Face* face : faces_) face->LineProblemChanged();
  ShowMetrics();
}

void LineGateway::ShowMetrics() {
  FaceFigures figures;
  // Every face reports first, then each is shown the combined figures, so each sees the others'
  // counts too.
  for (const Face* face : faces_) face->Report(figures);
  for (Face* face : faces_) face->MetricsChanged(figures);
}

void LineGateway::BeforeExchange() {
  // While the poller talks to the line, faces still serve, writes run and the store commits.
  Serve();
  LookAfterStore();
}

void LineGateway::MachineChanged(const MachineState& machine) {
  for (Face* face : faces_) face->MachineChanged(machine);
}

void LineGateway::TagRead(std::size_t tag) {
  for (Face* face : faces_) face->TagRead(tag);
}

void LineGateway::MachineRead(int machine, std::size_t group, SteadyClock::time_point now) {
  for (Face* face : faces_) face->MachineRead(machine, group, now);
  LookAfterStore();
}

}  // namespace gateway
