#pragma once

#include "catalog.h"

#include <string>

namespace demo {

// Credentials a device's share links carry; rotated when the device changes.
struct NodeCredentials {
  std::string uuid;
  std::string password;
};

// A share link of the node's scheme that points at host:port.
std::string buildShareLink(const NodeDefinition &node, const std::string &host, int port,
                           const NodeCredentials &credentials);

}  // namespace demo
