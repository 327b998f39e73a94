/*
 * Runs ser2net as a child on two loopback ports for one serial device, one raw TCP and one telnet
 * RFC 2217. The constructor reserves both ports and writes the YAML configuration into a temporary
 * folder; Start launches ser2net, logging its stderr there, and waits until both ports appear
 * listening or the child ends. Stop ends the child, and the destructor also removes the folder.
 */
#include "support/ser2net_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "support/child_process.h"
#include "support/eventually.h"

namespace fs = std::filesystem;

namespace {

constexpr auto kStartLimit = std::chrono::seconds(10);

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Whether something listens on the loopback `port`, read from the kernel's
// table rather than by connecting: each connection to ser2net opens its port.
bool Listening(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  char wanted[16];
  // Local addresses there end in the port as four upper-case hex digits, e.g. port 5020 as
  // ":139C"; state 0A is a listening socket.
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  constexpr char kListen[] = "0A";
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0 && state == kListen) return true;
  }
  return false;
}

std::string Contents(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::uint16_t FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("no free loopback port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

Ser2netServer::Ser2netServer(std::string device, std::uint32_t configuredRate, bool characterDelay)
    : device_(std::move(device)), configuredRate_(configuredRate), rawPort_(FreeLoopbackPort()),
      rfc2217Port_(FreeLoopbackPort()) {
  // The process id and raw port in the folder name keep concurrent servers apart.
  folder_ = fs::temp_directory_path() / ("torva-ser2net-" + std::to_string(getpid()) + "-" + std::to_string(rawPort_));
  fs::create_directories(folder_);
  std::ofstream config(folder_ / "ser2net.yaml");
  // Both connections name the same device at the configured rate, no parity, 8 data bits and 1
  // stop bit.
  const std::string port = "serialdev," + device_ + "," + std::to_string(configuredRate_) + "n81,local";
  const std::string options = characterDelay ? "" : "  options:\n    chardelay: false\n";
  config << "connection: &raw\n"
         << "  accepter: tcp,127.0.0.1," << rawPort_ << "\n"
         << "  connector: " << port << "\n"
         << options
         << "connection: &rfc2217\n"
         << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << rfc2217Port_ << "\n"
         << "  connector: " << port << "\n"
         << options;
}

Ser2netServer::~Ser2netServer() {
  Stop();
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

bool Ser2netServer::Start(std::string* error) {
  const fs::path log = folder_ / "ser2net.log";
  test_support::ChildCommand command{
      "ser2net", {"-n", "-u", "-c", (folder_ / "ser2net.yaml").string(), "-P", (folder_ / "ser2net.pid").string()}};
  command.outPath = "/dev/null";
  command.errPath = log.string();
  pid_ = test_support::StartChild(command);
  bool ended = false;
  const auto endedOrListening = [&] {
    ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
    return ended || (Listening(rawPort_) && Listening(rfc2217Port_));
  };
  const bool settled = test_support::Eventually(endedOrListening, kStartLimit);
  // Checked before `settled`, since Eventually also returns true when the child has ended.
  if (ended) {
    pid_ = -1;
    *error = "ser2net ended at once: " + Contents(log);
    return false;
  }
  if (settled) return true;
  *error = "ser2net did not listen within " + std::to_string(kStartLimit.count()) + " s: " + Contents(log);
  // A child that neither listens nor ends is terminated before reporting the failure.
  Stop();
  return false;
}

void Ser2netServer::Stop() {
  // EndChild does nothing for a pid of -1, so Stop can run again, as the destructor does.
  test_support::EndChild(pid_, SIGTERM);
  pid_ = -1;
}
