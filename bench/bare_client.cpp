/*
 * Opens the device as a raw, nonblocking descriptor and makes one block read by writing a request
 * built once in the constructor and gathering a fixed-size reply. WriteRequest keeps writing until
 * every byte is out, and RoundTrip then reads until the reply buffer is full.
 */
#include "bare_client.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "serial/pseudo_terminal.h"

namespace {

constexpr int kMachine = 1;
constexpr int kFirstRegister = 120;  // block 13: registers 120 to 129

}  // namespace

BareClient::BareClient(const std::string& deviceName) : request_(sim::BlockReadRequest(kMachine, kFirstRegister)) {
  fd_ = open(deviceName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // If MakeRaw fails, the descriptor is closed before throwing, because the destructor never runs
  // for a constructor that throws.
  if (fd_ < 0 || !pseudo_terminal::MakeRaw(fd_)) {
    if (fd_ >= 0) close(fd_);
    throw std::runtime_error("cannot open " + deviceName);
  }
}

BareClient::~BareClient() { close(fd_); }

bool BareClient::WriteRequest() {
  std::size_t sent = 0;
  while (sent < request_.size()) {
    const ssize_t put = write(fd_, request_.data() + sent, request_.size() - sent);
    if (put > 0) {
      sent += static_cast<std::size_t>(put);
    } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
      return false;
    } else {
      // A zero write, EAGAIN or EINTR all land here, so the loop sleeps until the port has room.
      pollfd room{fd_, POLLOUT, 0};
      poll(&room, 1, -1);
    }
  }
  return true;
}

// Poll, then read what has arrived, until the reply is whole.
bool BareClient::RoundTrip() {
  if (!WriteRequest()) return false;
  std::size_t gathered = 0;
  while (gathered < reply_.size()) {
    pollfd input{fd_, POLLIN, 0};
    // When poll is interrupted, control falls through to a read that finds nothing, and the loop
    // polls again.
    if (poll(&input, 1, -1) < 0 && errno != EINTR) return false;
    if ((input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return false;
    const ssize_t got = read(fd_, reply_.data() + gathered, reply_.size() - gathered);
    if (got > 0) gathered += static_cast<std::size_t>(got);
    if (got < 0 && errno != EAGAIN && errno != EINTR) return false;
  }
  // Only the mark byte is checked; the rest of the reply goes unexamined.
  return reply_[1] == sim::kReplyMark;
}
