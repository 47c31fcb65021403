#pragma once

#include "catalog.h"
#include "time_format.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The whole account model of the demo service, kept in memory behind one
// lock and optionally saved to a JSON state file. Every operation takes the
// caller's account id, so no request can reach another account's records.
// Tokens, codes and passwords are kept only as digests.
namespace demo {

using Json = nlohmann::ordered_json;

struct ModelSettings {
  std::string publicOrigin;  // "https://localhost:47443", base of every link handed out
  std::chrono::seconds accessTokenTtl{900};
  std::chrono::seconds refreshTokenTtl{30L * 24 * 3600};
  std::chrono::seconds deviceActivationDelay{3};
  std::vector<std::string> directDomainSuffixes;
};

struct NodeEndpoint {
  NodeDefinition definition;
  int port = 0;
};

enum class SessionKind { web, mobile };
enum class DeviceRoute { desktop, mobile };

struct ClientInfo {
  std::string installationId;
  std::string deviceName;
  std::string platform;
  std::string osVersion;
  std::string appVersion;
};

struct IssuedTokens {
  std::string accessToken;
  std::string refreshToken;
  long expiresIn = 0;
  std::string email;
};

// Who is calling, as proven by a valid access token.
struct Caller {
  std::string accountId;
  std::string sessionId;
  SessionKind kind = SessionKind::web;
  std::string installationId;  // mobile sessions: from the sign-in body
};

struct ProviderView {
  Json payment;
  std::string tariffName;
};

class ServiceModel {
 public:
  ServiceModel(ModelSettings settings, std::vector<NodeEndpoint> nodes);

  // Called with the address and the verification link; the service prints it
  // instead of sending mail.
  void setVerificationSink(std::function<void(const std::string &, const std::string &)> sink);

  // --- accounts (model_accounts.cpp)
  Json registerAccount(const std::string &email, const std::string &password);
  void requestVerification(const std::string &email);
  // Marks the address verified; returns the code for the app-link redirect.
  std::string verifyEmail(const std::string &code);
  std::optional<std::string> latestVerificationLink(const std::string &email) const;
  // Every access and refresh token handed out since start (admin look-up,
  // so tests can search logs and files for them; never saved).
  std::vector<std::string> issuedTokens() const;
  // Replaces the direct-domain suffixes sent with the current VPN device,
  // or adds to them (a long list comes in several requests).
  void setDirectDomainSuffixes(std::vector<std::string> suffixes, bool append);
  // The current device's node list carries this many extra copies of the
  // nodes, under codes of their own.
  void setNodeCopies(int count);
  Json me(const std::string &accountId) const;

  // --- sessions (model_sessions.cpp)
  IssuedTokens signIn(const std::string &email, const std::string &password, SessionKind kind,
                      const ClientInfo &client);
  IssuedTokens refresh(SessionKind kind, const std::string &refreshToken, const ClientInfo *client);
  Caller authenticate(const std::string &accessToken);
  void logoutSession(const Caller &caller);
  Json mobileSessions(const Caller &caller) const;
  void logoutOtherMobileSessions(const Caller &caller);
  void logoutAllMobileSessions(const Caller &caller);
  void revokeMobileSession(const Caller &caller, const std::string &sessionId);
  void expireAllAccessTokens();

  // --- devices, profiles, trial (model_devices.cpp)
  Json devicesOverview(const std::string &accountId) const;
  Json createDevice(const std::string &accountId, const std::string &label, const std::string &platform);
  void deleteDevice(const std::string &accountId, const std::string &deviceId);
  Json updateDevicePlatform(const std::string &accountId, const std::string &deviceId, const std::string &platform);
  std::string subscriptionUrl(const std::string &accountId, const std::string &deviceId) const;
  std::string subscriptionContent(const std::string &subscriptionToken) const;
  Json profiles(const std::string &accountId) const;
  Json claimTrial(const std::string &accountId, const std::string &label, const std::string &platform);
  void setNodeEnabled(const std::string &code, bool enabled);

  // --- current VPN device of an installation (model_current_device.cpp)
  Json currentDevice(const std::string &accountId, DeviceRoute route, const std::string &installationId) const;
  void bindCurrentDevice(const std::string &accountId, DeviceRoute route, const std::string &installationId,
                         const std::string &deviceId);

  // --- payments (model_payments.cpp)
  // Returns the checkout and whether it is new (false: same idempotency key).
  std::pair<Json, bool> createPayment(const std::string &accountId, const std::string &idempotencyKey,
                                      const std::string &tariffCode);
  Json payments(const std::string &accountId, int limit) const;
  Json payment(const std::string &accountId, const std::string &paymentId) const;
  ProviderView providerPayment(const std::string &paymentId, const std::string &providerToken) const;
  Json settleProviderPayment(const std::string &paymentId, const std::string &providerToken, bool paid);

  // --- persistence (model_persistence.cpp)
  // Seed or state JSON; throws std::runtime_error naming the bad entry.
  void load(const Json &document);
  Json snapshot() const;
  void loadFile(const std::filesystem::path &file);
  // Writes the state atomically when something changed since the last save
  // (or always, with `force`).
  void saveIfChanged(const std::filesystem::path &file, bool force = false);

 private:
  struct PaidAccess {
    std::string tariffCode;
    TimePoint validUntil;
    int deviceLimit = 0;
  };
  struct Account {
    std::string id;
    std::string email;
    std::string passwordHash;
    bool verified = false;
    TimePoint createdAt;
    std::optional<TimePoint> trialExpiresAt;  // set once the trial was claimed
    std::optional<PaidAccess> paid;
  };
  struct Device {
    std::string id;
    std::string accountId;
    std::string label;
    std::string platform;
    TimePoint createdAt;
    TimePoint activatesAt;
    TimePoint changedAt;
    std::string nodeUuid;      // credentials the share links carry
    std::string nodePassword;
    std::string subscriptionToken;
  };
  struct Session {
    std::string id;
    std::string accountId;
    SessionKind kind = SessionKind::web;
    std::string refreshDigest;
    TimePoint refreshExpiresAt;
    TimePoint createdAt;
    TimePoint lastSeenAt;
    ClientInfo client;
  };
  struct AccessGrant {
    std::string sessionId;
    TimePoint expiresAt;
  };
  struct Binding {
    std::string deviceId;
    TimePoint boundAt;
  };
  struct Payment {
    std::string id;
    std::string accountId;
    std::string tariffCode;
    long amountMinor = 0;
    std::string currency;
    std::string status;  // "pending", "paid", "canceled"
    TimePoint createdAt;
    std::optional<TimePoint> settledAt;
    std::string idempotencyKey;
    std::vector<std::string> providerDigests;  // digests of the checkout links' tokens

    bool acceptsProviderToken(const std::string &token) const;
  };

  // Helpers; all expect mutex_ to be held.
  Account *findAccountByEmail(const std::string &email);
  const Account &accountById(const std::string &accountId) const;
  Account &accountById(const std::string &accountId);
  const Device &ownedDevice(const std::string &accountId, const std::string &deviceId) const;
  bool hasAccess(const Account &account, TimePoint now) const;
  int deviceLimit(const Account &account, TimePoint now) const;
  int deviceCount(const std::string &accountId) const;
  std::string deviceState(const Device &device, TimePoint now) const;
  bool deviceUsable(const Device &device, TimePoint now) const;
  Json deviceJson(const Device &device, TimePoint now) const;
  Json paymentJson(const Payment &payment) const;
  std::string shareLink(const NodeEndpoint &node, const Device &device) const;
  bool nodeEnabled(const std::string &code) const;
  Device newDevice(const std::string &accountId, const std::string &label, const std::string &platform,
                   TimePoint now) const;
  std::string issueVerification(const Account &account);
  IssuedTokens issueTokens(Session &session, const Account &account, TimePoint now);
  void dropSession(const std::string &sessionId);
  void dropBindingsOf(const std::string &deviceId);
  static std::string bindingKey(const std::string &accountId, DeviceRoute route, const std::string &installationId);
  void touch() { ++revision_; }

  ModelSettings settings_;
  std::vector<NodeEndpoint> nodes_;
  std::function<void(const std::string &, const std::string &)> verificationSink_;

  mutable std::mutex mutex_;
  std::mutex saveMutex_;  // one writer of the state file at a time
  std::map<std::string, Account> accounts_;             // by account id
  std::map<std::string, Device> devices_;               // by device id, in creation order of ids
  std::vector<std::string> deviceOrder_;                // creation order
  std::map<std::string, Session> sessions_;             // by session id
  std::map<std::string, AccessGrant> accessGrants_;     // by digest of the access token
  std::map<std::string, std::string> verificationCodes_;  // digest of code -> account id
  std::map<std::string, std::string> verificationLinks_;  // email -> latest link (admin look-up)
  std::vector<std::string> issuedTokens_;               // admin look-up only
  std::map<std::string, Binding> bindings_;             // bindingKey -> binding
  std::map<std::string, Payment> payments_;             // by payment id
  std::vector<std::string> paymentOrder_;
  std::map<std::string, bool> disabledNodes_;
  int nodeCopies_ = 0;
  unsigned long revision_ = 0;
  unsigned long savedRevision_ = 0;
};

// Normalised form of an e-mail address: trimmed and in lower case.
std::string normalizeEmail(const std::string &email);
bool isPlausibleEmail(const std::string &email);
std::string trim(const std::string &text);

}  // namespace demo
