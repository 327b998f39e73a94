/*
 * Runs a Node host script as a child process and talks to it over two pipes, one line of JSON at a
 * time. The constructor wires the child's stdin and stdout to those pipes, starts a reader thread,
 * and waits up to 20 s for a "ready" line. Read sorts each incoming line into the ready flag, the
 * violations or the messages, under mutex_, and wakes any waiter. Send writes commands, and
 * WaitFor blocks until a matching message arrives. The destructor gives the child 2 s to exit,
 * kills it if it has not, and then joins the reader.
 */
#include "gateway/sparkplug_host.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "support/child_process.h"
#include "support/eventually.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

}  // namespace

SparkplugHost::SparkplugHost(int port, const std::string& group, const std::string& node, const std::string& hostId) {
  int toHost[2];
  int fromHost[2];
  // If either pipe fails, no child or reader is started.
  if (pipe(toHost) != 0 || pipe(fromHost) != 0) return;
  test_support::ChildCommand command{
      "node", {std::string(TORVA_SPARKPLUG_HOST_DIR) + "/host.js", std::to_string(port), group, node, hostId}};
  command.environment = {std::string("NODE_PATH=") + TORVA_SPARKPLUG_PACKAGES};
  // This runs in the child before exec. All four original ends are closed so that only the
  // duplicated stdin and stdout remain; a stray write end would keep the reader from ever seeing
  // end of file.
  command.beforeExec = [&] {
    const bool led = dup2(toHost[0], 0) == 0 && dup2(fromHost[1], 1) == 1;
    for (int end : {toHost[0], toHost[1], fromHost[0], fromHost[1]}) close(end);
    return led;
  };
  pid_ = test_support::StartChild(command);
  // The parent drops the ends it does not use for the same reason.
  close(toHost[0]);
  close(fromHost[1]);
  input_ = toHost[1];
  reader_ = std::thread([this, from = fromHost[0]] { Read(from); });
  std::unique_lock lock(mutex_);
  // This returns after 20 s even if no ready line came.
  arrived_.wait_for(lock, 20s, [this] { return ready_; });
}

SparkplugHost::~SparkplugHost() {
  if (input_ >= 0) close(input_);  // the host ends on the end of its input
  // This polls without blocking. The join below depends on the child's stdout closing, which the
  // kill guarantees.
  if (pid_ > 0 && !test_support::Eventually([this] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 2s)) {
    test_support::EndChild(pid_, SIGKILL);
  }
  if (reader_.joinable()) reader_.join();
}

void SparkplugHost::Read(int from) {
  FILE* stream = fdopen(from, "r");
  char* line = nullptr;
  std::size_t size = 0;
  while (getline(&line, &size, stream) > 0) {
    // With exceptions turned off, bad input gives a discarded value instead of a throw.
    json event = json::parse(line, nullptr, false);
    std::lock_guard lock(mutex_);
    if (event.is_discarded()) {
      violations_.push_back(std::string("a line that is no JSON: ") + line);
    } else if (event.contains("ready")) {
      ready_ = true;
    } else if (event.contains("violation")) {
      violations_.push_back(event["violation"]);
    } else {
      messages_.push_back(std::move(event));
    }
    arrived_.notify_all();
  }
  free(line);
  fclose(stream);
}

void SparkplugHost::Send(const json& command) {
  const std::string line = command.dump() + "\n";
  if (write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    std::lock_guard lock(mutex_);
    violations_.push_back("the host took no command: " + line);
  }
}

std::optional<json> SparkplugHost::WaitFor(const std::function<bool(const json&)>& match,
                                           std::chrono::milliseconds timeout, std::size_t from) {
  std::unique_lock lock(mutex_);
  std::optional<json> found;
  // The predicate is checked again on each notify and rescans from `from`, so passing an earlier
  // Messages().size() skips older messages.
  arrived_.wait_for(lock, timeout, [&] {
    for (std::size_t index = from; index < messages_.size(); ++index) {
      if (match(messages_[index])) {
        found = messages_[index];
        return true;
      }
    }
    return false;
  });
  // This is empty on timeout.
  return found;
}

std::vector<json> SparkplugHost::Messages() {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<std::string> SparkplugHost::Violations() {
  std::lock_guard lock(mutex_);
  return violations_;
}

std::function<bool(const json&)> OfType(const std::string& type, const std::string& device) {
  return [type, device](const json& message) {
    // An empty device matches any device.
    return message.value("type", "") == type && (device.empty() || message["device"] == device);
  };
}

std::optional<json> MetricNamed(const json& message, const std::string& name) {
  // The first metric with that name wins.
  for (const json& metric : message["payload"]["metrics"]) {
    if (metric.value("name", "") == name) return metric;
  }
  return std::nullopt;
}
