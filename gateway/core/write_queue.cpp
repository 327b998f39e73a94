/*
 * Keeps one mutex-guarded FIFO of write requests that the gateway's thread drains with Take in
 * arrival order. Faces Push requests that answer through a callback, while SubmitFromWeb enqueues
 * a request holding a promise and returns its future to the waiting client thread. A count of
 * queued web requests caps that path; Take lowers it and CloseWeb zeroes it.
 */
#include "gateway/core/write_queue.h"

#include <algorithm>

namespace gateway {

CommandReading WriteRequest::Read(const Job& job) const {
  if (form == Form::kSetValue) return ReadSetValue(job, tagName, payload);
  return ReadCommand(job, payload, fallbackId);
}

void WriteQueue::Push(WriteRequest request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

std::optional<std::future<Acknowledgement>> WriteQueue::SubmitFromWeb(std::string payload, std::string fallbackId) {
  std::lock_guard lock(mutex_);
  // The cap counts only web requests still queued: with 16 waiting, a 17th gets nullopt until Take
  // removes one, and after CloseWeb every call gets nullopt.
  if (webClosed_ || webWaiting_ >= kWebWritesWaiting) return std::nullopt;
  ++webWaiting_;
  WriteRequest& request = requests_.emplace_back(WriteRequest{WriteRequest::Form::kCommand, "", std::move(payload),
                                                              std::move(fallbackId), std::promise<Acknowledgement>()});
  return std::get<std::promise<Acknowledgement>>(request.replyTo).get_future();
}

std::optional<WriteRequest> WriteQueue::Take() {
  std::lock_guard lock(mutex_);
  if (requests_.empty()) return std::nullopt;
  WriteRequest request = std::move(requests_.front());
  requests_.pop_front();
  if (FromWeb(request)) --webWaiting_;
  return request;
}

void WriteQueue::CloseWeb() {
  std::lock_guard lock(mutex_);
  webClosed_ = true;
  // Whoever still waits for a write hears that it will not be carried out.
  const auto web = std::stable_partition(requests_.begin(), requests_.end(),
                                         [](const WriteRequest& request) { return !FromWeb(request); });
  // The non-web requests were moved in front with their order kept, so from `web` on every request
  // holds a promise to answer.
  for (auto request = web; request != requests_.end(); ++request) {
    std::get<std::promise<Acknowledgement>>(request->replyTo)
        .set_value(Refusal("stopped", "the gateway is stopping"));
  }
  // Erasing the answered requests keeps Take from ever handing out a promise whose value is
  // already set.
  requests_.erase(web, requests_.end());
  webWaiting_ = 0;
}

}  // namespace gateway
