/*
 * Ties an installation of the client to one of the account's devices and reports the result.
 * bindCurrentDevice() records the choice under a key made of account, route and installation;
 * currentDevice() looks up the same key and answers with the bound device, its nodes and the
 * devices that could be chosen instead. State and usability are worked out from the clock at each
 * call, so an answer can change without any write. Both methods hold mutex_ throughout.
 */
#include "api_error.h"
#include "crypto_util.h"
#include "service_model.h"

#include <cstdio>

#include <algorithm>

namespace demo {
namespace {

bool fitsRoute(DeviceRoute route, const std::string &platform) {
  return route == DeviceRoute::desktop ? fitsDesktopRoute(platform) : fitsMobileRoute(platform);
}

}  // namespace

// The installation id is lowercased so that its case does not matter: account "acc_1" on the
// mobile route with "AB-1" gives "acc_1|mobile|ab-1". updateDevicePlatform() searches the key for
// "|desktop|", so the route marker must change in both places.
std::string ServiceModel::bindingKey(const std::string &accountId, DeviceRoute route,
                                     const std::string &installationId) {
  std::string normalized = installationId;
  std::transform(normalized.begin(), normalized.end(), normalized.begin(), [](unsigned char c) { return std::tolower(c); });
  return accountId + (route == DeviceRoute::desktop ? "|desktop|" : "|mobile|") + normalized;
}

// Takes no lock of its own; deleteDevice() calls it while holding mutex_.
void ServiceModel::dropBindingsOf(const std::string &deviceId) {
  std::erase_if(bindings_, [&](const auto &entry) { return entry.second.deviceId == deviceId; });
}

Json ServiceModel::currentDevice(const std::string &accountId, DeviceRoute route,
                                 const std::string &installationId) const {
  std::lock_guard lock(mutex_);
  // Called only for its 401 when the account does not exist.
  accountById(accountId);
  const TimePoint now = Clock::now();

  const Device *bound = nullptr;
  TimePoint updatedAt{};
  // A binding whose device is not found counts as no binding, so bound stays null and the answer
  // asks for a new one.
  if (const auto binding = bindings_.find(bindingKey(accountId, route, installationId)); binding != bindings_.end()) {
    if (const auto device = devices_.find(binding->second.deviceId); device != devices_.end()) {
      bound = &device->second;
      // Either a new binding or a re-issue of the device's credentials moves the time forward.
      updatedAt = std::max(binding->second.boundAt, device->second.changedAt);
    }
  }

  Json candidates = Json::array();
  for (const auto &id : deviceOrder_) {
    const Device &device = devices_.at(id);
    if (device.accountId != accountId || !fitsRoute(route, device.platform)) continue;
    candidates.push_back(Json{{"id", device.id},
                              {"label", device.label},
                              {"platform", device.platform},
                              {"state", deviceState(device, now)},
                              {"usable", deviceUsable(device, now)}});
  }

  Json device = nullptr;
  std::string revisionSource = "unbound";
  if (bound != nullptr) {
    const bool usable = deviceUsable(*bound, now);
    Json nodes = Json::array();
    for (const auto &node : nodes_) {
      const bool eligible = usable && nodeEnabled(node.definition.code);
      Json entry = {{"code", node.definition.code},
                    {"name", node.definition.name},
                    {"eligible", eligible},
                    {"priority", node.definition.priority}};
      // A node that is not eligible stays in the list but has no "connection" key at all.
      if (eligible) entry["connection"] = Json{{"uri", shareLink(node, *bound)}};
      nodes.push_back(entry);
    }
    // Copies of the nodes under codes of their own, for tests that need a
    // long list (they share their original's listener and credentials).
    for (int copy = 0; copy < nodeCopies_ && !nodes_.empty(); ++copy) {
      // Copies go round the real nodes: with 3 nodes, copy 7 repeats nodes_[1] and gets the suffix
      // "-c000007". The loop condition rules out an empty list, which would make this a division
      // by zero.
      const auto &node = nodes_[static_cast<std::size_t>(copy) % nodes_.size()];
      const bool eligible = usable && nodeEnabled(node.definition.code);
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "-c%06d", copy);
      Json entry = {{"code", node.definition.code + suffix},
                    {"name", node.definition.name},
                    {"eligible", eligible},
                    {"priority", node.definition.priority}};
      if (eligible) entry["connection"] = Json{{"uri", shareLink(node, *bound)}};
      nodes.push_back(entry);
    }
    device = Json{{"id", bound->id},
                  {"label", bound->label},
                  {"platform", bound->platform},
                  {"state", deviceState(*bound, now)},
                  {"usable", usable},
                  {"nodes", nodes}};
    // The revision is a hash of this text, and Json keeps its keys in insertion order, so equal
    // content gives an equal revision. It moves when a pending device becomes active, though
    // updated_at does not; changes to candidates or routing leave it alone. Without a device it is
    // a constant.
    revisionSource = device.dump();
  }
  return Json{{"binding_required", bound == nullptr},
              {"device", device},
              {"candidates", candidates},
              {"selection", {{"installation_id", installationId}, {"route", route == DeviceRoute::desktop ? "desktop" : "mobile"}}},
              {"revision", sha256Hex(revisionSource).substr(0, 16)},
              {"updated_at", bound != nullptr ? Json(isoUtc(updatedAt)) : Json()},
              {"routing", {{"direct_domain_suffixes", settings_.directDomainSuffixes}}}};
}

void ServiceModel::bindCurrentDevice(const std::string &accountId, DeviceRoute route,
                                     const std::string &installationId, const std::string &deviceId) {
  std::lock_guard lock(mutex_);
  const Device &device = ownedDevice(accountId, deviceId);
  if (!fitsRoute(route, device.platform)) throw ApiError(409, "vpn_device_platform_mismatch");
  const std::string key = bindingKey(accountId, route, installationId);
  // One device serves one installation at a time.
  for (const auto &[otherKey, binding] : bindings_) {
    // The installation's own key is let through, so binding the same device again just renews
    // boundAt. All checks come before the write, and a refusal leaves the old binding in place.
    if (binding.deviceId == deviceId && otherKey != key) throw ApiError(409, "vpn_device_already_bound");
  }
  // Assignment replaces whatever device this installation had before.
  bindings_[key] = Binding{deviceId, Clock::now()};
  touch();
}

}  // namespace demo
