// The line's typed state as the JSON documents the gateway publishes and
// serves: a machine's status and figures, a tag's reading, the metrics
// report, a command's acknowledgement, the line's own description. The same
// document whether it goes to the broker or to the web view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "gateway/core/write_command.h"
#include "gateway/core/line_state.h"
#include "gateway/job.h"

namespace gateway {

// The line as people name it, fixed for a run.
struct LineFacts {
  std::string name;
  std::string port;  // "simulated" for the built-in line
  std::uint32_t baud = 0;
  std::string version;
  std::string session;  // the gateway's start time
  std::string topics;   // "{prefix}/{line}/"
};

LineFacts FactsOf(const Job& job, std::string version, std::string session);

// The broker as the metrics report it.
struct BrokerFigures {
  std::string host;
  int port = 0;
  bool connected = false;
  std::size_t buffered = 0;
  std::uint64_t dropped = 0;
  std::uint64_t published = 0;
};

// Whole values go out as integers (1500, not 1500.0), as the registers hold them.
nlohmann::json NumberJson(double value);

// A data message's payload with `flag` ("replayed", "possible_repeat") set
// true; a payload that is no JSON object stays as it is.
std::string DataMarked(const std::string& payload, const char* flag);

// online, comm, status_word, last_good, no_answer, bad_reply.
nlohmann::json MachineStatusJson(const MachineState& machine);
// The status with the machine's number, exchanges and reply figures, as the view shows it.
nlohmann::json ShownMachineJson(const MachineState& machine);
// name, address, machine, type, unit, writable, group, value, quality, ts.
nlohmann::json TagJson(const Job& job, std::size_t tag, const TagState& state);
nlohmann::json MetricsJson(const Job& job, const LineMetrics& metrics, std::span<const MachineState> machines,
                           double busLoad, const BrokerFigures& broker, SystemClock::time_point at);
nlohmann::json AcknowledgementJson(const Acknowledgement& ack);
nlohmann::json LineJson(const LineFacts& facts, const Job& job);

}  // namespace gateway
