/*
 * Opens one loopback listener per node and serves them all from a single worker thread, which
 * sends each client a greeting with the node's code and closes the connection. Other threads never
 * touch the sockets once it runs: refuse() queues an index and writes a byte to a pipe, and the
 * destructor writes a different byte to stop the loop. The node, port and socket lists share one
 * index order.
 */
#include "node_listeners.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace demo {

UniqueFd &UniqueFd::operator=(UniqueFd &&other) noexcept {
  // Without this check, self-assignment would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

namespace {

UniqueFd listenOnLoopback(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const int yes = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd.get(), 64) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
  }
  return fd;
}

// Asks the system for the actual port, which is the only way to learn it when port 0 was
// requested.
int boundPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
  return ntohs(address.sin_port);
}

}  // namespace

NodeListeners::NodeListeners(const std::vector<NodeDefinition> &nodes, int basePort) : nodes_(nodes) {
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    // A base port of 9000 gives three nodes 9000, 9001 and 9002; 0 lets the system pick a free
    // port for each.
    UniqueFd fd = listenOnLoopback(basePort == 0 ? 0 : basePort + static_cast<int>(i));
    ports_.push_back(boundPort(fd.get()));
    sockets_.push_back(std::move(fd));
  }
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  wakeRead_ = UniqueFd(pipeFds[0]);
  wakeWrite_ = UniqueFd(pipeFds[1]);
  // Started last, because serve() uses the sockets and the pipe straight away.
  worker_ = std::thread([this] { serve(); });
}

// Returns before the worker has closed the socket, so the port may still accept for a moment.
void NodeListeners::refuse(std::size_t index) {
  if (index >= ports_.size()) throw std::out_of_range("no such node");
  {
    std::lock_guard lock(refusalsMutex_);
    // Queued before the byte is written, so the worker finds the index when it wakes.
    refusals_.push_back(index);
  }
  const char refuse = 'r';
  [[maybe_unused]] const auto ignored = ::write(wakeWrite_.get(), &refuse, 1);
}

NodeListeners::~NodeListeners() {
  const char stop = 'x';
  [[maybe_unused]] const auto ignored = ::write(wakeWrite_.get(), &stop, 1);
  // The join must finish before the members are destroyed, as the worker still uses them.
  if (worker_.joinable()) worker_.join();
}

void NodeListeners::serve() {
  std::vector<pollfd> watched;
  for (const auto &fd : sockets_) watched.push_back(pollfd{fd.get(), POLLIN, 0});
  // The pipe goes last, so watched[i] and sockets_[i] match for every node.
  watched.push_back(pollfd{wakeRead_.get(), POLLIN, 0});
  for (;;) {
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched.back().revents != 0) {
      char reason = 'x';
      if (::read(wakeRead_.get(), &reason, 1) != 1 || reason != 'r') return;
      std::lock_guard lock(refusalsMutex_);
      // One wake-up handles all queued indexes; a second byte may then find the list empty, which
      // does no harm.
      for (const std::size_t index : refusals_) {
        sockets_[index] = UniqueFd();
        watched[index].fd = -1;  // poll skips it
      }
      refusals_.clear();
      // Clients waiting meanwhile are not lost: poll() reports them again on the next round.
      continue;
    }
    for (std::size_t i = 0; i < sockets_.size(); ++i) {
      if (watched[i].fd < 0 || (watched[i].revents & POLLIN) == 0) continue;
      UniqueFd client(::accept4(sockets_[i].get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) continue;
      const std::string greeting = "QUORIX-DEMO-NODE " + nodes_[i].code + "\r\n";
      // A peer that closes at once only makes this send fail; nothing else to do.
      [[maybe_unused]] const auto sent = ::send(client.get(), greeting.data(), greeting.size(), MSG_NOSIGNAL);
    }
  }
}

}  // namespace demo
