/*
 * Holds the service's fixed tables and answers lookups on them. The tables are built on first use
 * and never change, so references and pointers into them stay valid while the program runs.
 */
#include "catalog.h"

#include <algorithm>
#include <array>

namespace demo {

using namespace std::chrono_literals;

// Prices are in minor units: 29900 RUB means 299 roubles. Durations convert to seconds, so 24h *
// 30 becomes 2592000.
const std::vector<Tariff> &tariffs() {
  static const std::vector<Tariff> kTariffs = {
      {"trial", "Пробный период", 0, "RUB", 1, true, 24h},
      {"month", "Месяц", 29900, "RUB", 3, false, 24h * 30},
      {"year", "Год", 299000, "RUB", 5, false, 24h * 365},
  };
  return kTariffs;
}

// Matches the code exactly, including case, and returns nullptr for an unknown one, so callers
// must test the result.
const Tariff *findTariff(std::string_view code) {
  const auto &all = tariffs();
  const auto it = std::find_if(all.begin(), all.end(), [&](const Tariff &t) { return t.code == code; });
  return it == all.end() ? nullptr : &*it;
}

const std::vector<NodeDefinition> &nodeDefinitions() {
  // One node per share-link scheme, named so that the client's country
  // recognition has something to find.
  static const std::vector<NodeDefinition> kNodes = {
      {"de-1", "Germany #1", NodeScheme::vless, 10},
      {"nl-1", "NL Amsterdam", NodeScheme::vmess, 20},
      {"kz-1", "Almaty (KZ)", NodeScheme::trojan, 30},
      {"us-1", "USA East", NodeScheme::shadowsocks, 40},
      {"de-2", "Germany #2", NodeScheme::hysteria2, 50},
      {"nl-2", "Нидерланды-2", NodeScheme::tuic, 60},
  };
  return kNodes;
}

bool isKnownPlatform(std::string_view platform) {
  static constexpr std::array<std::string_view, 9> kPlatforms = {"android", "iphone", "ipad",   "ios",  "windows",
                                                                 "macos",   "linux",  "router", "other"};
  return std::find(kPlatforms.begin(), kPlatforms.end(), platform) != kPlatforms.end();
}

// Narrower than isKnownPlatform: "macos" is a known platform but fits neither this route nor the
// mobile one.
bool fitsDesktopRoute(std::string_view platform) { return platform == "windows" || platform == "linux"; }

bool fitsMobileRoute(std::string_view platform) { return platform == "android"; }

}  // namespace demo
