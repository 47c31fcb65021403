#pragma once

#include "options.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace demo {

// The Windows release manifest and the installer it points at; nothing is
// published unless an installer file was given.
class ReleaseFeed {
 public:
  ReleaseFeed(const Options &options, const std::string &publicOrigin);

  bool published() const { return installer_.has_value(); }
  nlohmann::ordered_json manifest() const;
  const std::string &installer() const { return *installer_; }

 private:
  std::optional<std::string> installer_;
  nlohmann::ordered_json manifest_;
};

}  // namespace demo
