/*
 * Writes one flushed line to the log stream each time the line problem, the broker problem, the
 * store problem or the count of Sparkplug troubles differs from what it last wrote. Report runs
 * these checks after each gateway step. The remembered strings and count are the only state
 * between calls, and each starts empty or zero.
 */
#include "gateway/gateway_log.h"

#include <ostream>

#include "gateway/gateway.h"
#include "helpers/clause_text.h"

namespace gateway {

void GatewayLog::ShowStore(const std::string& problem) {
  storeProblemShown_ = problem;
  // The problem is remembered before this return, so for a job without a store folder Report never
  // sees a difference and stays silent about the store.
  if (job_.store.folder.empty()) return;
  if (problem.empty()) {
    out_ << "torva gateway: data waiting for the broker and the tags' history kept in " << job_.store.folder << '\n'
         << std::flush;
    return;
  }
  out_ << "torva gateway: the store cannot be used: "
       << helpers::JoinedClauses(problem, "data waits for the broker in memory only (lost when the gateway stops) and "
                                          "no history is kept")
       << '\n' << std::flush;
}

void GatewayLog::Report(const Gateway& gateway, const std::string& lineProblem, const std::string& lineBack) {
  ShowLineProblem(lineProblem, lineBack);
  ShowBrokerProblem(gateway.brokerProblem());
  ShowSparkplugTroubles(gateway);
  // ShowStore also runs once from outside, so a store problem already shown at start is not said
  // again here.
  if (gateway.storeProblem() != storeProblemShown_) ShowStore(gateway.storeProblem());
}

void GatewayLog::ShowBrokerProblem(const std::string& problem) {
  if (problem == brokerProblemShown_) return;
  // The host and port come from the job, so each line names the broker being tried.
  out_ << "torva gateway: broker " << job_.broker.host << ':' << job_.broker.port << ": "
       << (problem.empty() ? "reached" : helpers::JoinedClauses(problem, "trying again")) << '\n' << std::flush;
  brokerProblemShown_ = problem;
}

// A Sparkplug command's host hears no answer, so the log says what befell it.
void GatewayLog::ShowSparkplugTroubles(const Gateway& gateway) {
  const LineGateway& core = gateway.core();
  // A count is compared rather than text, so two identical troubles in a row are each logged; if
  // several arrive between two reports, only the latest is said.
  if (core.sparkplugTroubles() == troublesShown_) return;
  troublesShown_ = core.sparkplugTroubles();
  out_ << "torva gateway: Sparkplug command " << core.lastSparkplugTrouble() << '\n' << std::flush;
}

void GatewayLog::ShowLineProblem(const std::string& problem, const std::string& lineBack) {
  if (problem == lineProblemShown_) return;
  // An empty problem means the line is reached again, so `lineBack` is said instead of a problem.
  out_ << "torva gateway: "
       << (problem.empty() ? lineBack + "; machines are probed at once"
                           : helpers::JoinedClauses(problem, "its machines cannot answer until it is back, trying again"))
       << '\n' << std::flush;
  lineProblemShown_ = problem;
}

}  // namespace gateway
