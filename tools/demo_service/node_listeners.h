#pragma once

#include "catalog.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Loopback TCP listeners that stand in for the VPN nodes: each accepts a
// connection, writes a one-line greeting naming its node and closes, so that
// latency probes and URL tests time real connects.
namespace demo {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
  UniqueFd &operator=(UniqueFd &&other) noexcept;
  UniqueFd(const UniqueFd &) = delete;
  UniqueFd &operator=(const UniqueFd &) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  int release();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

class NodeListeners {
 public:
  // Binds one listener per node on 127.0.0.1: ports basePort, basePort+1, ...
  // or ephemeral ports when basePort is 0. Throws when a port is taken.
  NodeListeners(const std::vector<NodeDefinition> &nodes, int basePort);
  ~NodeListeners();
  NodeListeners(const NodeListeners &) = delete;
  NodeListeners &operator=(const NodeListeners &) = delete;

  // Port of the i-th node, in the order given to the constructor.
  int port(std::size_t index) const { return ports_.at(index); }

  // From now on connections to the i-th node are refused, as when the
  // network to that server is blocked: its listening socket is closed.
  void refuse(std::size_t index);

 private:
  void serve();

  std::vector<NodeDefinition> nodes_;
  std::vector<UniqueFd> sockets_;  // owned by the worker once it runs
  std::mutex refusalsMutex_;
  std::vector<std::size_t> refusals_;  // asked for, not yet carried out
  std::vector<int> ports_;
  UniqueFd wakeRead_;
  UniqueFd wakeWrite_;
  std::thread worker_;
};

}  // namespace demo
