/*
 * Moves the whole model between memory and a JSON state file. loadFile() parses the file and hands
 * the document to load(), which fills the maps and order lists section by section; snapshot()
 * builds the same layout back, and saveIfChanged() writes it through a temporary file. Accounts
 * must be loaded before sessions and payments, and devices before bindings, because the later
 * sections are checked against the earlier ones. revision_ and savedRevision_ decide whether a
 * save is needed.
 */
#include "crypto_util.h"
#include "service_model.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

// State file layout: {"accounts": [...], "sessions": [...], "bindings": [...],
// "payments": [...], "verification_codes": {...}, "disabled_nodes": [...]}.
// Accounts carry their devices. Times are Unix seconds; a seed may give
// relative times instead ("paid.valid_for_days", "trial.hours_left") so that
// it stays useful whenever it is loaded.
namespace demo {
namespace {

// A missing key and an explicit null both mean "no time", which matches what timeOrNull() writes.
// A value of the wrong type still throws, and load() reports it with its position.
std::optional<TimePoint> optionalTime(const Json &object, const char *key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return fromEpochSeconds(it->get<std::int64_t>());
}

Json timeOrNull(const std::optional<TimePoint> &time) {
  return time ? Json(epochSeconds(*time)) : Json();
}

// Unlike Json::value(), this also falls back when the key holds something other than a string,
// such as null or a number, so a wrong type is never reported here.
std::string stringOr(const Json &object, const char *key, const std::string &fallback) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace

// Adds to what the model already holds and clears nothing first. One reading of the clock serves
// all relative and defaulted times, so entries of one document stay consistent with each other.
void ServiceModel::load(const Json &document) {
  if (!document.is_object()) throw std::runtime_error("state: the document must be a JSON object");
  std::lock_guard lock(mutex_);
  const TimePoint now = Clock::now();
  // Tracks the section and zero-based index being read, so that an error can say where it
  // happened: a bad fourth account is reported as "accounts[3]: ...".
  std::string where = "state";
  try {
    const Json accounts = document.value("accounts", Json::array());
    for (std::size_t i = 0; i < accounts.size(); ++i) {
      where = "accounts[" + std::to_string(i) + "]";
      const Json &entry = accounts.at(i);
      Account account;
      account.email = normalizeEmail(entry.at("email").get<std::string>());
      if (!isPlausibleEmail(account.email)) throw std::runtime_error("invalid e-mail address");
      // Earlier entries are already in accounts_ at this point, so this catches duplicates within
      // the document as well as clashes with accounts present before the load. Both sides are
      // compared after normalizing.
      if (findAccountByEmail(account.email) != nullptr) throw std::runtime_error("duplicate e-mail address");
      // Only the e-mail and password hash are required. An account without an id gets a random
      // one, which then differs on each load until the state is saved.
      account.id = stringOr(entry, "id", "acc_" + randomHex(8));
      account.passwordHash = entry.at("password_hash").get<std::string>();
      // rfind() with position 0 is a prefix test. It rejects a plain password put into a seed by
      // mistake, which could otherwise surface only as a failed sign-in.
      if (account.passwordHash.rfind("pbkdf2_sha256$", 0) != 0) throw std::runtime_error("password_hash is not a hash");
      account.verified = entry.value("verified", false);
      account.createdAt = optionalTime(entry, "created_at").value_or(now);
      if (const auto trial = entry.find("trial"); trial != entry.end() && trial->is_object()) {
        // hours_left wins when both forms are given: 12 means the trial ends twelve hours after
        // loading, and a negative number gives a trial that is already over. snapshot() writes
        // only expires_at, so the first save turns a relative time into a fixed one.
        account.trialExpiresAt = trial->contains("hours_left")
                                     ? now + std::chrono::hours(trial->at("hours_left").get<int>())
                                     : optionalTime(*trial, "expires_at");
      }
      if (const auto paid = entry.find("paid"); paid != entry.end() && paid->is_object()) {
        const std::string code = paid->at("tariff_code").get<std::string>();
        const Tariff *tariff = findTariff(code);
        // Paid access may not name a trial tariff, the same rule createPayment() applies to
        // purchases.
        if (tariff == nullptr || tariff->isTrial) throw std::runtime_error("unknown paid tariff " + code);
        // valid_for_days of 30 becomes 720 hours from now. Without it valid_until is mandatory,
        // and at() throws if it is absent.
        const TimePoint validUntil = paid->contains("valid_for_days")
                                         ? now + std::chrono::hours(24 * paid->at("valid_for_days").get<int>())
                                         : fromEpochSeconds(paid->at("valid_until").get<std::int64_t>());
        // The limit saved with the account takes precedence, so access already bought keeps its
        // own limit even if the tariff's limit has changed since.
        account.paid = PaidAccess{code, validUntil, paid->value("device_limit", tariff->deviceLimit)};
      }
      for (const Json &item : entry.value("devices", Json::array())) {
        // newDevice() supplies a complete device first; its id and node credentials then serve as
        // the fallbacks below, so a seed can give just a label and a platform.
        Device device = newDevice(account.id, item.at("label").get<std::string>(),
                                  item.at("platform").get<std::string>(), now);
        if (!isKnownPlatform(device.platform)) throw std::runtime_error("unknown platform " + device.platform);
        device.id = stringOr(item, "id", device.id);
        device.createdAt = optionalTime(item, "created_at").value_or(now);
        // Seeded devices are ready at once unless the state says otherwise.
        device.activatesAt = optionalTime(item, "activates_at").value_or(now);
        device.changedAt = optionalTime(item, "changed_at").value_or(now);
        device.nodeUuid = stringOr(item, "node_uuid", device.nodeUuid);
        device.nodePassword = stringOr(item, "node_password", device.nodePassword);
        device.subscriptionToken = stringOr(item, "subscription_token", device.subscriptionToken);
        // deviceOrder_ and devices_ must name the same ids, since snapshot() looks up each ordered
        // id with at(). The id is recorded here while the device still owns it.
        deviceOrder_.push_back(device.id);
        devices_[device.id] = std::move(device);
      }
      accounts_[account.id] = std::move(account);
    }
    const Json sessions = document.value("sessions", Json::array());
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      where = "sessions[" + std::to_string(i) + "]";
      const Json &entry = sessions.at(i);
      Session session;
      session.id = entry.at("id").get<std::string>();
      session.accountId = entry.at("account_id").get<std::string>();
      // Any kind other than "mobile" is read as a web session, without an error.
      session.kind = entry.at("kind").get<std::string>() == "mobile" ? SessionKind::mobile : SessionKind::web;
      session.refreshDigest = entry.at("refresh_digest").get<std::string>();
      session.refreshExpiresAt = fromEpochSeconds(entry.at("refresh_expires_at").get<std::int64_t>());
      session.createdAt = optionalTime(entry, "created_at").value_or(now);
      session.lastSeenAt = optionalTime(entry, "last_seen_at").value_or(now);
      const Json client = entry.value("client", Json::object());
      session.client = ClientInfo{stringOr(client, "installation_id", ""), stringOr(client, "device_name", ""),
                                  stringOr(client, "platform", ""), stringOr(client, "os_version", ""),
                                  stringOr(client, "app_version", "")};
      // Sessions of unknown accounts are dropped silently, as are bindings of unknown devices and
      // payments of unknown accounts below. The required fields have been read by now, so a
      // malformed session fails the load even if it would have been dropped.
      if (accounts_.count(session.accountId) != 0) sessions_[session.id] = std::move(session);
    }
    where = "bindings";
    for (const Json &entry : document.value("bindings", Json::array())) {
      const std::string deviceId = entry.at("device_id").get<std::string>();
      if (devices_.count(deviceId) != 0) {
        bindings_[entry.at("key").get<std::string>()] =
            Binding{deviceId, optionalTime(entry, "bound_at").value_or(now)};
      }
    }
    const Json payments = document.value("payments", Json::array());
    for (std::size_t i = 0; i < payments.size(); ++i) {
      where = "payments[" + std::to_string(i) + "]";
      const Json &entry = payments.at(i);
      Payment payment;
      payment.id = entry.at("id").get<std::string>();
      payment.accountId = entry.at("account_id").get<std::string>();
      payment.tariffCode = entry.at("tariff_code").get<std::string>();
      const Tariff *tariff = findTariff(payment.tariffCode);
      // This runs before the account check, so an unknown tariff stops the load even for a payment
      // that would be skipped.
      if (tariff == nullptr || tariff->isTrial) throw std::runtime_error("unknown paid tariff " + payment.tariffCode);
      payment.amountMinor = entry.at("amount_minor").get<long>();
      payment.currency = stringOr(entry, "currency", "RUB");
      payment.status = entry.at("status").get<std::string>();
      payment.createdAt = optionalTime(entry, "created_at").value_or(now);
      payment.settledAt = optionalTime(entry, "settled_at");
      payment.idempotencyKey = entry.at("idempotency_key").get<std::string>();
      // Without digests no provider token is accepted for this payment until createPayment() is
      // repeated with its idempotency key, which adds a new one.
      payment.providerDigests = entry.value("provider_digests", std::vector<std::string>{});
      if (accounts_.count(payment.accountId) == 0) continue;
      // File order becomes creation order, which payments() relies on to list the newest first.
      // snapshot() writes in the same order, so it survives a save and load.
      paymentOrder_.push_back(payment.id);
      payments_[payment.id] = std::move(payment);
    }
    where = "verification_codes";
    // The object needs a name here: items() only refers to it, and a temporary would be gone
    // before the loop body ran.
    const Json codes = document.value("verification_codes", Json::object());
    for (const auto &[digest, accountId] : codes.items()) {
      verificationCodes_[digest] = accountId.get<std::string>();
    }
    where = "disabled_nodes";
    for (const Json &code : document.value("disabled_nodes", Json::array())) disabledNodes_[code.get<std::string>()] = true;
  } catch (const Json::exception &error) {
    throw std::runtime_error(where + ": " + error.what());
  } catch (const std::runtime_error &error) {
    throw std::runtime_error(where + ": " + error.what());
  }
  // What was just loaded counts as saved, so an unforced saveIfChanged() straight afterwards
  // writes nothing.
  savedRevision_ = revision_;
}

// Builds the document under one lock, so all sections show the same moment. Access grants are not
// included: after a restart clients have to obtain a new access token through refresh(), which
// works because sessions keep their refresh digest.
Json ServiceModel::snapshot() const {
  std::lock_guard lock(mutex_);
  Json accounts = Json::array();
  for (const auto &[id, account] : accounts_) {
    Json devices = Json::array();
    // Going through deviceOrder_ for each account keeps its devices in the order they were added,
    // whatever order devices_ has.
    for (const auto &deviceId : deviceOrder_) {
      const Device &device = devices_.at(deviceId);
      if (device.accountId != id) continue;
      devices.push_back(Json{{"id", device.id},
                             {"label", device.label},
                             {"platform", device.platform},
                             {"created_at", epochSeconds(device.createdAt)},
                             {"activates_at", epochSeconds(device.activatesAt)},
                             {"changed_at", epochSeconds(device.changedAt)},
                             {"node_uuid", device.nodeUuid},
                             {"node_password", device.nodePassword},
                             {"subscription_token", device.subscriptionToken}});
    }
    Json entry = {{"id", id},
                  {"email", account.email},
                  {"password_hash", account.passwordHash},
                  {"verified", account.verified},
                  {"created_at", epochSeconds(account.createdAt)}};
    if (account.trialExpiresAt) entry["trial"] = Json{{"expires_at", epochSeconds(*account.trialExpiresAt)}};
    if (account.paid) {
      entry["paid"] = Json{{"tariff_code", account.paid->tariffCode},
                           {"valid_until", epochSeconds(account.paid->validUntil)},
                           {"device_limit", account.paid->deviceLimit}};
    }
    entry["devices"] = devices;
    accounts.push_back(entry);
  }
  Json sessions = Json::array();
  for (const auto &[id, session] : sessions_) {
    sessions.push_back(Json{{"id", id},
                            {"account_id", session.accountId},
                            {"kind", session.kind == SessionKind::mobile ? "mobile" : "web"},
                            {"refresh_digest", session.refreshDigest},
                            {"refresh_expires_at", epochSeconds(session.refreshExpiresAt)},
                            {"created_at", epochSeconds(session.createdAt)},
                            {"last_seen_at", epochSeconds(session.lastSeenAt)},
                            {"client",
                             {{"installation_id", session.client.installationId},
                              {"device_name", session.client.deviceName},
                              {"platform", session.client.platform},
                              {"os_version", session.client.osVersion},
                              {"app_version", session.client.appVersion}}}});
  }
  Json bindings = Json::array();
  for (const auto &[key, binding] : bindings_) {
    bindings.push_back(Json{{"key", key}, {"device_id", binding.deviceId}, {"bound_at", epochSeconds(binding.boundAt)}});
  }
  Json payments = Json::array();
  for (const auto &id : paymentOrder_) {
    const Payment &payment = payments_.at(id);
    payments.push_back(Json{{"id", id},
                            {"account_id", payment.accountId},
                            {"tariff_code", payment.tariffCode},
                            {"amount_minor", payment.amountMinor},
                            {"currency", payment.currency},
                            {"status", payment.status},
                            {"created_at", epochSeconds(payment.createdAt)},
                            {"settled_at", timeOrNull(payment.settledAt)},
                            {"idempotency_key", payment.idempotencyKey},
                            {"provider_digests", payment.providerDigests}});
  }
  Json codes = Json::object();
  for (const auto &[digest, accountId] : verificationCodes_) codes[digest] = accountId;
  Json disabled = Json::array();
  for (const auto &[code, off] : disabledNodes_) {
    // Only codes that are switched off are written, because load() marks every listed code as
    // disabled.
    if (off) disabled.push_back(code);
  }
  return Json{{"accounts", accounts},         {"sessions", sessions}, {"bindings", bindings},
              {"payments", payments},         {"verification_codes", codes},
              {"disabled_nodes", disabled}};
}

void ServiceModel::loadFile(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  // With exceptions turned off, a syntax error yields a discarded value, which is turned into a
  // message naming the file.
  Json document = Json::parse(text.str(), nullptr, false);
  if (document.is_discarded()) throw std::runtime_error(file.string() + " is not valid JSON");
  try {
    load(document);
  } catch (const std::runtime_error &error) {
    throw std::runtime_error(file.string() + ": " + error.what());
  }
}

void ServiceModel::saveIfChanged(const std::filesystem::path &file, bool force) {
  // Held for the whole save, because all saves to one path share the same temporary name and two
  // at once would write into each other's file.
  std::lock_guard saveLock(saveMutex_);
  unsigned long revision = 0;
  {
    std::lock_guard lock(mutex_);
    if (revision_ == savedRevision_ && !force) return;
    // The revision is noted before the snapshot is taken. If a change moves revision_ from 7 to 8
    // during the save, 7 is recorded as saved and the next call writes again; at worst that
    // repeats a save, but no change is missed. The block ends here so that mutex_ is free when
    // snapshot() locks it.
    revision = revision_;
  }
  const std::string text = snapshot().dump(2) + "\n";
  // A bare file name has no parent, and there is then no directory to create.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  // The state holds node credentials: owner-only, and replaced atomically so a
  // crash never leaves half a file behind.
  const std::filesystem::path temporary = file.string() + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + temporary.string());
  // A short write counts as a failure. The data is flushed to disk before the rename, so the final
  // name does not come to point at contents that are still unwritten. On failure the previous file
  // stays in place and savedRevision_ is unchanged, so a later call tries again.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) throw std::runtime_error("cannot write " + temporary.string());
  std::filesystem::rename(temporary, file);
  std::lock_guard lock(mutex_);
  if (savedRevision_ < revision) savedRevision_ = revision;
}

}  // namespace demo
