#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace demo {

// How many requests the service received for each path (any method, faulty
// or not), so that a test can tell whether a client asked for something at
// all. Calls to the admin API are not counted.
class RequestLog {
 public:
  void record(const std::string &path) {
    const std::lock_guard lock(mutex_);
    ++counts_[path];
    ++total_;
  }
  std::size_t count(const std::string &path) const {
    const std::lock_guard lock(mutex_);
    const auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
  }
  std::size_t total() const {
    const std::lock_guard lock(mutex_);
    return total_;
  }
  void clear() {
    const std::lock_guard lock(mutex_);
    counts_.clear();
    total_ = 0;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::size_t> counts_;
  std::size_t total_ = 0;
};

}  // namespace demo
