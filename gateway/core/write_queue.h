// The one queue of writes for the line: commands and set values from the
// gateway's faces (the broker, Sparkplug, the web view), each with where its
// acknowledgement goes. The gateway's thread takes them between two
// exchanges and reads each payload once; a face answers on that thread, or
// a client's thread waits on its future (the web view).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "gateway/core/write_command.h"

namespace gateway {

// A face's answer, given on the gateway's thread.
using AnswerHere = std::function<void(const Acknowledgement&)>;

struct WriteRequest {
  enum class Form { kCommand, kSetValue } form = Form::kCommand;
  std::string tagName;     // a set value's tag, from its topic
  std::string payload;     // as it came
  std::string fallbackId;  // a web command's id where it gives none
  std::variant<AnswerHere, std::promise<Acknowledgement>> replyTo;

  // The request read: a command, or why it is refused.
  CommandReading Read(const Job& job) const;
};

class WriteQueue {
 public:
  static constexpr std::size_t kWebWritesWaiting = 16;

  void Push(WriteRequest request);
  // A web command, answered on the future; nullopt when too many web
  // commands wait already or the web view is closed.
  std::optional<std::future<Acknowledgement>> SubmitFromWeb(std::string payload, std::string fallbackId);
  std::optional<WriteRequest> Take();
  // Refuses web commands from now on and answers those still waiting.
  void CloseWeb();

 private:
  static bool FromWeb(const WriteRequest& request) {
    return std::holds_alternative<std::promise<Acknowledgement>>(request.replyTo);
  }

  std::mutex mutex_;
  std::deque<WriteRequest> requests_;
  std::size_t webWaiting_ = 0;
  bool webClosed_ = false;
};

}  // namespace gateway
