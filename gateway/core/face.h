// A face of the gateway: what shows the line's one typed state to its
// clients (a broker's subscribers, a web page, a plant's servers) and hands
// their writes to the one write queue. The gateway calls every face on its
// own thread, in the order they were added; a face that serves clients on
// threads of its own gives them copies it keeps, never the state itself.
// Adding a face touches neither the poller nor the other faces.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "gateway/core/line_state.h"
#include "gateway/core/write_queue.h"
#include "gateway/job.h"
#include "gateway/render/documents.h"

namespace gateway {

class Store;

// What a face is given when it is added: the job, the line's facts and
// state, the write queue, and where it counts a command it refused itself.
struct FaceContext {
  const Job& job;
  const LineFacts& facts;
  const LineState& state;
  WriteQueue& writes;
  std::function<void()> commandRefused;
};

// The figures faces add to the line's own for every face to show.
struct FaceFigures {
  double busLoad = 0;  // the share of the broker connection's time the data takes
  BrokerFigures broker;
};

// Why a face could not start; `needsPerson` when its settings are at fault
// rather than something that may come right (a port in use, a broker away).
struct FaceTrouble {
  std::string what;
  bool needsPerson = false;
};

class Face {
 public:
  virtual ~Face() = default;

  // Once, when the face is added.
  virtual void Attach(const FaceContext& context) = 0;
  // Starts serving; the trouble when it cannot (empty `what`: started).
  virtual FaceTrouble Start() { return {}; }
  // Stops serving: clients told goodbye, writes still waiting answered.
  virtual void Stop() {}

  // Between two exchanges and once a pass: what came in is taken (writes
  // go to the queue) and what waits goes out.
  virtual void Serve(SteadyClock::time_point) {}
  // A machine's standing was accounted for an exchange.
  virtual void MachineChanged(const MachineState&) {}
  // A tag's value or error was read.
  virtual void TagRead(std::size_t) {}
  // Every block of `machine` in `group` is read and its tags decoded.
  virtual void MachineRead(int, std::size_t, SteadyClock::time_point) {}
  // The line's problem came or went (state.metrics.lineProblem).
  virtual void LineProblemChanged() {}
  // The job's metrics interval came round.
  virtual void MetricsDue(SteadyClock::time_point) {}
  // The line's figures changed; `figures` with every face's own added (Report).
  virtual void MetricsChanged(const FaceFigures&) {}
  // Adds the face's own figures to those every face is shown.
  virtual void Report(FaceFigures&) const {}

  // The store the face keeps what it must not lose in from now on.
  virtual void UseStore(Store&) {}
  // The store committed: what it made durable may be handed over.
  virtual void StoreCommitted() {}
  // The store failed for good: what it held uncommitted waits in memory.
  virtual void LeaveStore() {}
};

}  // namespace gateway
