/*
 * Manages an account's devices, its trial and what each device may connect to. Access comes from a
 * paid plan or a trial that has not run out; deviceState() derives the state from it and from the
 * activation time, and deviceUsable() decides whether links are handed out. Requests that change
 * something validate their input, take mutex_, check account and limits, write, then call touch().
 * devices_ holds the records and deviceOrder_ their listing order, so both must change together.
 * The private helpers take no lock and rely on the caller's.
 */
#include "api_error.h"
#include "crypto_util.h"
#include "service_model.h"
#include "share_links.h"

#include <algorithm>

namespace demo {
namespace {

constexpr std::size_t kMaxLabelCharacters = 80;

std::size_t utf8Length(const std::string &text) {
  // Counts the bytes that start a character by skipping continuation bytes, whose top bits are 10.
  // "Дом" takes 6 bytes and counts as 3, so the label limit is the same for Cyrillic and Latin
  // text.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

std::string checkedLabel(const std::string &raw) {
  // Trimming comes first, so a label of spaces only is refused as empty and outer spaces do not
  // use up the limit.
  const std::string label = trim(raw);
  if (label.empty() || utf8Length(label) > kMaxLabelCharacters) throw ApiError(422, "invalid_label");
  return label;
}

void checkPlatform(const std::string &platform) {
  if (!isKnownPlatform(platform)) throw ApiError(422, "invalid_platform");
}

}  // namespace

bool ServiceModel::hasAccess(const Account &account, TimePoint now) const {
  // Both comparisons are strict: access has ended at the very moment of expiry.
  return (account.paid && account.paid->validUntil > now) || (account.trialExpiresAt && *account.trialExpiresAt > now);
}

// An active paid plan decides alone, even when a trial is still running; the two limits are not
// added up. The result is 0 without access.
int ServiceModel::deviceLimit(const Account &account, TimePoint now) const {
  if (account.paid && account.paid->validUntil > now) return account.paid->deviceLimit;
  if (account.trialExpiresAt && *account.trialExpiresAt > now) return findTariff("trial")->deviceLimit;
  return 0;
}

// Counts devices in any state, so pending and suspended ones also take up places.
int ServiceModel::deviceCount(const std::string &accountId) const {
  return static_cast<int>(std::count_if(devices_.begin(), devices_.end(),
                                        [&](const auto &entry) { return entry.second.accountId == accountId; }));
}

std::string ServiceModel::deviceState(const Device &device, TimePoint now) const {
  // Lost access outranks the activation time. Since nothing is stored, a suspended device becomes
  // active again as soon as the account regains access, provided its activation time has passed.
  if (!hasAccess(accountById(device.accountId), now)) return "suspended";
  return now >= device.activatesAt ? "active" : "pending";
}

bool ServiceModel::deviceUsable(const Device &device, TimePoint now) const {
  return deviceState(device, now) == "active";
}

// disabledNodes_ maps a code to "disabled", so a code that has no entry is enabled.
bool ServiceModel::nodeEnabled(const std::string &code) const {
  const auto it = disabledNodes_.find(code);
  return it == disabledNodes_.end() || !it->second;
}

std::string ServiceModel::shareLink(const NodeEndpoint &node, const Device &device) const {
  return buildShareLink(node.definition, "127.0.0.1", node.port, NodeCredentials{device.nodeUuid, device.nodePassword});
}

// Takes no lock, and the reference refers into devices_: it is good only until the device is
// erased.
const ServiceModel::Device &ServiceModel::ownedDevice(const std::string &accountId, const std::string &deviceId) const {
  const auto it = devices_.find(deviceId);
  // Another account's device is reported exactly like a missing one.
  if (it == devices_.end() || it->second.accountId != accountId) throw ApiError(404, "device_not_found");
  return it->second;
}

Json ServiceModel::deviceJson(const Device &device, TimePoint now) const {
  const bool usable = deviceUsable(device, now);
  Json nodes = Json::array();
  // For a device that is not usable the node list stays empty and subscription_url is null, so no
  // token is given out.
  if (usable) {
    for (const auto &node : nodes_) {
      if (nodeEnabled(node.definition.code)) {
        nodes.push_back(Json{{"code", node.definition.code}, {"name", node.definition.name}});
      }
    }
  }
  return Json{{"id", device.id},
              {"label", device.label},
              {"platform", device.platform},
              {"state", deviceState(device, now)},
              {"usable", usable},
              {"created_at", isoUtc(device.createdAt)},
              {"nodes", nodes},
              {"subscription_url", usable ? Json(settings_.publicOrigin + "/sub/" + device.subscriptionToken) : Json()},
              {"hiddify_url", nullptr}};
}

// Only builds the record. The caller must add it to devices_ and its id to deviceOrder_.
ServiceModel::Device ServiceModel::newDevice(const std::string &accountId, const std::string &label,
                                             const std::string &platform, TimePoint now) const {
  Device device;
  device.id = "dev_" + randomHex(8);
  device.accountId = accountId;
  device.label = label;
  device.platform = platform;
  device.createdAt = now;
  // With a delay of 5 seconds the device is "pending" until now + 5 s and "active" from that
  // moment on; a delay of zero makes it active at once.
  device.activatesAt = now + settings_.deviceActivationDelay;
  device.changedAt = now;
  device.nodeUuid = randomUuid();
  device.nodePassword = randomToken(18);
  device.subscriptionToken = randomToken(24);
  return device;
}

Json ServiceModel::devicesOverview(const std::string &accountId) const {
  std::lock_guard lock(mutex_);
  const Account &account = accountById(accountId);
  const TimePoint now = Clock::now();
  Json items = Json::array();
  int activeCount = 0;
  for (const auto &id : deviceOrder_) {
    // at() throws for an id that is not in devices_, which is why deletion has to clear both
    // containers.
    const Device &device = devices_.at(id);
    if (device.accountId != accountId) continue;
    if (deviceUsable(device, now)) ++activeCount;
    items.push_back(deviceJson(device, now));
  }
  const bool paidActive = account.paid && account.paid->validUntil > now;
  const bool trialActive = account.trialExpiresAt && *account.trialExpiresAt > now;
  // trial_used stays true after the trial has expired, because the expiry time is kept.
  // trial_available needs both a trial never claimed and no active paid plan.
  Json overview = {{"items", items},
                   {"active_count", activeCount},
                   {"trial_used", account.trialExpiresAt.has_value()},
                   {"has_paid_vizidu", paidActive},
                   {"trial_available", !account.trialExpiresAt && !paidActive},
                   {"trial_active", trialActive}};
  // Without a running trial the trial_vizidu key is absent, whereas paid_vizidu is always present
  // and is an empty object when no plan is active.
  if (trialActive) {
    overview["trial_vizidu"] = Json{
        {"tariff_code", "trial"},
        {"is_trial", true},
        {"expires_at", isoUtc(*account.trialExpiresAt)},
        {"remaining_seconds", std::chrono::duration_cast<std::chrono::seconds>(*account.trialExpiresAt - now).count()},
        {"device_limit", findTariff("trial")->deviceLimit}};
  }
  Json paid = Json::object();
  if (paidActive) {
    // The limit and code come from the account's own plan; the tariff is looked up only for its
    // name, which is null when the code is not found.
    const Tariff *tariff = findTariff(account.paid->tariffCode);
    // The account may own more devices than the plan allows: with a limit of 3 and 4 devices the
    // difference is -1, and free_devices is reported as 0.
    const int used = deviceCount(accountId);
    paid = Json{{"tariff_code", account.paid->tariffCode},
                {"tariff_name", tariff != nullptr ? Json(tariff->name) : Json()},
                {"valid_until", isoUtc(account.paid->validUntil)},
                {"device_limit", account.paid->deviceLimit},
                {"used_devices", used},
                {"free_devices", std::max(0, account.paid->deviceLimit - used)}};
  }
  overview["paid_vizidu"] = paid;
  return overview;
}

Json ServiceModel::createDevice(const std::string &accountId, const std::string &rawLabel,
                                const std::string &platform) {
  // Input is checked before the lock is taken, so a bad label or platform gives 422 whatever the
  // state of the account.
  const std::string label = checkedLabel(rawLabel);
  checkPlatform(platform);
  std::lock_guard lock(mutex_);
  const Account &account = accountById(accountId);
  const TimePoint now = Clock::now();
  if (!hasAccess(account, now)) throw ApiError(403, "active_subscription_required");
  // With a limit of 3, the third device is accepted at a count of 2 and the fourth refused at 3.
  // Check and insertion share one lock, so two requests at once cannot both take the last place.
  if (deviceCount(accountId) >= deviceLimit(account, now)) throw ApiError(409, "device_limit_reached");
  Device device = newDevice(accountId, label, platform, now);
  // The id is copied because the record is moved from on the next line.
  const std::string id = device.id;
  devices_.emplace(id, std::move(device));
  deviceOrder_.push_back(id);
  touch();
  return deviceJson(devices_.at(id), now);
}

void ServiceModel::deleteDevice(const std::string &accountId, const std::string &deviceId) {
  std::lock_guard lock(mutex_);
  // Called for its 404 alone; it must come before the erasures, so that nobody can delete another
  // account's device.
  ownedDevice(accountId, deviceId);
  devices_.erase(deviceId);
  std::erase(deviceOrder_, deviceId);
  // Bindings are kept apart from the device, so they have to be removed explicitly; the
  // installation is then asked to bind again.
  dropBindingsOf(deviceId);
  touch();
}

Json ServiceModel::updateDevicePlatform(const std::string &accountId, const std::string &deviceId,
                                        const std::string &platform) {
  checkPlatform(platform);
  std::lock_guard lock(mutex_);
  // The const lookup is reused for its ownership check. The cast is sound because devices_ is not
  // const in this method.
  Device &device = const_cast<Device &>(ownedDevice(accountId, deviceId));
  const TimePoint now = Clock::now();
  // Connection profiles are re-issued: old links stop matching the device.
  device.platform = platform;
  // The subscription token is left as it was: the subscription address stays the same and serves
  // links with the new credentials.
  device.nodeUuid = randomUuid();
  device.nodePassword = randomToken(18);
  // currentDevice() takes this time into account for its updated_at.
  device.changedAt = now;
  // A binding only holds on a route that takes the new platform.
  std::erase_if(bindings_, [&](const auto &entry) {
    if (entry.second.deviceId != deviceId) return false;
    // The route is not stored in the binding, so it is read back from the marker that bindingKey()
    // puts into the key.
    const bool desktop = entry.first.find("|desktop|") != std::string::npos;
    return desktop ? !fitsDesktopRoute(platform) : !fitsMobileRoute(platform);
  });
  touch();
  return deviceJson(device, now);
}

std::string ServiceModel::subscriptionUrl(const std::string &accountId, const std::string &deviceId) const {
  std::lock_guard lock(mutex_);
  const Device &device = ownedDevice(accountId, deviceId);
  if (!deviceUsable(device, Clock::now())) throw ApiError(409, "vpn_device_subscription_not_available");
  return settings_.publicOrigin + "/sub/" + device.subscriptionToken;
}

std::string ServiceModel::subscriptionContent(const std::string &subscriptionToken) const {
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto &entry) {
    // The test for an empty token keeps a request without one from matching a record.
    return !subscriptionToken.empty() && entry.second.subscriptionToken == subscriptionToken;
  });
  if (it == devices_.end()) throw ApiError(404, "subscription_not_found");
  if (!deviceUsable(it->second, Clock::now())) throw ApiError(409, "vpn_device_subscription_not_available");
  std::string links;
  for (const auto &node : nodes_) {
    // Disabled nodes are left out, one link goes on each line, and with every node disabled the
    // list is empty but the request still succeeds.
    if (nodeEnabled(node.definition.code)) links += shareLink(node, it->second) + "\n";
  }
  // The usual subscription format of external VPN clients: Base64 of the link list.
  return base64Encode(links);
}

// Gives one item for each pair of device and node, so 2 devices and 3 nodes make 6 items. Disabled
// nodes and unusable devices are listed too, told apart by status.
Json ServiceModel::profiles(const std::string &accountId) const {
  std::lock_guard lock(mutex_);
  const TimePoint now = Clock::now();
  Json items = Json::array();
  for (const auto &id : deviceOrder_) {
    const Device &device = devices_.at(id);
    if (device.accountId != accountId) continue;
    const std::string state = deviceState(device, now);
    for (const auto &node : nodes_) {
      const bool enabled = nodeEnabled(node.definition.code);
      // A disabled node shows "paused" whatever the device's state; otherwise "pending" is renamed
      // "provisioning", and "active" and "suspended" pass through.
      items.push_back(Json{{"id", device.id + "-" + node.definition.code},
                           {"status", !enabled ? "paused" : state == "pending" ? "provisioning" : state},
                           {"usable", enabled && state == "active"},
                           {"device", {{"id", device.id}, {"label", device.label}, {"platform", device.platform}}},
                           {"node", {{"code", node.definition.code}, {"name", node.definition.name}}}});
    }
  }
  return Json{{"items", items}};
}

Json ServiceModel::claimTrial(const std::string &accountId, const std::string &rawLabel, const std::string &platform) {
  const std::string label = checkedLabel(rawLabel);
  checkPlatform(platform);
  std::lock_guard lock(mutex_);
  Account &account = accountById(accountId);
  const TimePoint now = Clock::now();
  // The expiry time is never cleared here, so an expired trial also counts as claimed.
  if (account.trialExpiresAt) throw ApiError(409, "trial_already_claimed");
  if (account.paid && account.paid->validUntil > now) throw ApiError(409, "trial_not_available");
  const Tariff *trial = findTariff("trial");
  // Set before the device is built, because deviceJson() derives the state from the account's
  // access and would otherwise report "suspended".
  account.trialExpiresAt = now + trial->duration;
  // The trial comes with its one device unless the account still has one.
  Json device;
  // When the account still has a device, none is created and "device" is null in the answer,
  // though label and platform were checked all the same.
  if (deviceCount(accountId) == 0) {
    Device created = newDevice(accountId, label, platform, now);
    const std::string id = created.id;
    devices_.emplace(id, std::move(created));
    deviceOrder_.push_back(id);
    device = deviceJson(devices_.at(id), now);
  }
  touch();
  return Json{{"status", "trial_started"}, {"expires_at", isoUtc(*account.trialExpiresAt)}, {"device", device}};
}

void ServiceModel::setDirectDomainSuffixes(std::vector<std::string> suffixes, bool append) {
  std::lock_guard lock(mutex_);
  // Without append the new list replaces the old one, so an empty list clears it. Duplicates are
  // kept.
  if (!append) settings_.directDomainSuffixes.clear();
  settings_.directDomainSuffixes.insert(settings_.directDomainSuffixes.end(), suffixes.begin(), suffixes.end());
  touch();
}

void ServiceModel::setNodeCopies(int count) {
  std::lock_guard lock(mutex_);
  // Negative counts become 0, which turns the copies off.
  nodeCopies_ = std::max(0, count);
  touch();
}

void ServiceModel::setNodeEnabled(const std::string &code, bool enabled) {
  std::lock_guard lock(mutex_);
  // Only codes from nodes_ are accepted. The copies listed by currentDevice() have no switch of
  // their own and follow their original.
  const bool known = std::any_of(nodes_.begin(), nodes_.end(), [&](const auto &n) { return n.definition.code == code; });
  if (!known) throw ApiError(404, "node_not_found");
  // The map stores the opposite of the argument: enabling a node writes false and does not remove
  // the entry.
  disabledNodes_[code] = !enabled;
  touch();
}

}  // namespace demo
