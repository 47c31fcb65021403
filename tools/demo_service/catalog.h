#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The fixed offer of the demo service: its tariffs, its nodes and the device
// platforms it accepts.
namespace demo {

struct Tariff {
  std::string code;
  std::string name;
  long priceMinor;
  std::string currency;
  int deviceLimit;
  bool isTrial;
  std::chrono::seconds duration;
};

// Share-link scheme of a node; each one is handed out with its own link format.
enum class NodeScheme { vless, vmess, trojan, shadowsocks, hysteria2, tuic };

struct NodeDefinition {
  std::string code;
  std::string name;
  NodeScheme scheme;
  int priority;
};

const std::vector<Tariff> &tariffs();
const Tariff *findTariff(std::string_view code);

const std::vector<NodeDefinition> &nodeDefinitions();

// Platforms a device may have (the choices of the client's device dialogs
// plus "ios", which older clients send).
bool isKnownPlatform(std::string_view platform);

// Which device platforms may be bound on each current-device route.
bool fitsDesktopRoute(std::string_view platform);
bool fitsMobileRoute(std::string_view platform);

}  // namespace demo
