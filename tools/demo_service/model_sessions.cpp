/*
 * Handles sign-in, token renewal, authentication and logout. signIn() and refresh() both end in
 * issueTokens(), which stores digests: the access token's in accessGrants_ and the refresh token's
 * in the session. authenticate() goes from a token to its grant, session and account, and yields
 * the Caller that the logout and listing methods take. The logout paths for single sessions go
 * through dropSession(), which keeps sessions_ and accessGrants_ in step. issueTokens() and
 * dropSession() take no lock and need mutex_ held.
 */
#include "api_error.h"
#include "crypto_util.h"
#include "service_model.h"

namespace demo {

// The session must be the element stored in sessions_, since the new refresh digest and expiry are
// written into it. Overwriting the digest is what ends the previous refresh token; access tokens
// issued earlier for the session run until their own expiry.
IssuedTokens ServiceModel::issueTokens(Session &session, const Account &account, TimePoint now) {
  IssuedTokens tokens;
  tokens.accessToken = randomToken(32);
  tokens.refreshToken = randomToken(32);
  tokens.expiresIn = static_cast<long>(settings_.accessTokenTtl.count());
  tokens.email = account.email;
  // Expired grants are cleared on each issue, so accessGrants_ does not keep growing with tokens
  // nobody presents again.
  std::erase_if(accessGrants_, [&](const auto &entry) { return entry.second.expiresAt <= now; });
  accessGrants_[sha256Hex(tokens.accessToken)] = AccessGrant{session.id, now + settings_.accessTokenTtl};
  issuedTokens_.push_back(tokens.accessToken);
  issuedTokens_.push_back(tokens.refreshToken);
  session.refreshDigest = sha256Hex(tokens.refreshToken);
  session.refreshExpiresAt = now + settings_.refreshTokenTtl;
  session.lastSeenAt = now;
  touch();
  return tokens;
}

std::vector<std::string> ServiceModel::issuedTokens() const {
  std::lock_guard lock(mutex_);
  return issuedTokens_;
}

IssuedTokens ServiceModel::signIn(const std::string &rawEmail, const std::string &password, SessionKind kind,
                                  const ClientInfo &client) {
  const std::string email = normalizeEmail(rawEmail);
  // Stays empty for an unknown address, which is how the code below tells the two cases apart.
  // Verification is slow by design, so the hash is copied out and checked without holding mutex_.
  std::string passwordHash;
  {
    std::lock_guard lock(mutex_);
    if (Account *account = findAccountByEmail(email)) passwordHash = account->passwordHash;
  }
  // Unknown addresses are checked against a throw-away hash so that both
  // refusals take the same time.
  static const std::string kDecoy = hashPassword("decoy-password-for-timing");
  const bool matches = verifyPassword(password, passwordHash.empty() ? kDecoy : passwordHash);
  if (passwordHash.empty() || !matches) throw ApiError(401, "invalid_credentials");

  std::lock_guard lock(mutex_);
  Account *account = findAccountByEmail(email);
  // The account is looked up again because it may have gone or changed its password while the lock
  // was released; a changed hash means the check above no longer counts.
  if (account == nullptr || account->passwordHash != passwordHash) throw ApiError(401, "invalid_credentials");
  // Comes after the password check, so only someone who knows the password learns that the address
  // is unverified.
  if (!account->verified) throw ApiError(403, "email_not_verified");
  const TimePoint now = Clock::now();
  Session session;
  session.id = "ses_" + randomHex(8);
  session.accountId = account->id;
  session.kind = kind;
  session.createdAt = now;
  session.client = client;
  // Tokens are issued on the stored session; doing it on the local one after the move would lose
  // the refresh digest.
  Session &stored = sessions_.emplace(session.id, std::move(session)).first->second;
  return issueTokens(stored, *account, now);
}

IssuedTokens ServiceModel::refresh(SessionKind kind, const std::string &refreshToken, const ClientInfo *client) {
  if (refreshToken.empty()) throw ApiError(401, "invalid_refresh_token");
  std::lock_guard lock(mutex_);
  const std::string digest = sha256Hex(refreshToken);
  const TimePoint now = Clock::now();
  for (auto &[id, session] : sessions_) {
    // A token of the other session kind is treated as unknown. An expired one leaves the loop and
    // gets the same 401, and a token is already expired at the exact second of its expiry.
    if (session.refreshDigest != digest || session.kind != kind) continue;
    if (session.refreshExpiresAt <= now) break;
    // Client details are replaced only when the caller names an installation, so a refresh without
    // them keeps what sign-in recorded.
    if (client != nullptr && !client->installationId.empty()) session.client = *client;
    // Rotation: the presented refresh token is replaced and stops working.
    return issueTokens(session, accountById(session.accountId), now);
  }
  throw ApiError(401, "invalid_refresh_token");
}

Caller ServiceModel::authenticate(const std::string &accessToken) {
  if (accessToken.empty()) throw ApiError(401, "authentication_required");
  std::lock_guard lock(mutex_);
  const auto grant = accessGrants_.find(sha256Hex(accessToken));
  const TimePoint now = Clock::now();
  if (grant == accessGrants_.end() || grant->second.expiresAt <= now) throw ApiError(401, "invalid_vizidu_token");
  const auto session = sessions_.find(grant->second.sessionId);
  if (session == sessions_.end()) throw ApiError(401, "invalid_vizidu_token");
  session->second.lastSeenAt = now;
  accountById(session->second.accountId);  // the account must still exist
  return Caller{session->second.accountId, session->first, session->second.kind,
                session->second.client.installationId};
}

// sessionId is read again after the session is erased, so it must not refer to the key inside
// sessions_. Callers pass their own copy.
void ServiceModel::dropSession(const std::string &sessionId) {
  sessions_.erase(sessionId);
  std::erase_if(accessGrants_, [&](const auto &entry) { return entry.second.sessionId == sessionId; });
  touch();
}

void ServiceModel::logoutSession(const Caller &caller) {
  std::lock_guard lock(mutex_);
  dropSession(caller.sessionId);
}

Json ServiceModel::mobileSessions(const Caller &caller) const {
  std::lock_guard lock(mutex_);
  Json items = Json::array();
  for (const auto &[id, session] : sessions_) {
    if (session.accountId != caller.accountId || session.kind != SessionKind::mobile) continue;
    items.push_back(Json{{"id", id},
                         {"device_name", session.client.deviceName.empty() ? "Мобильное устройство"
                                                                           : session.client.deviceName},
                         {"platform", session.client.platform.empty() ? "other" : session.client.platform},
                         {"current", id == caller.sessionId},
                         {"created_at", isoUtc(session.createdAt)},
                         {"last_seen_at", isoUtc(session.lastSeenAt)}});
  }
  return Json{{"items", items}};
}

// From a web session this ends all of the account's mobile sessions, because the caller's own id
// is not among them.
void ServiceModel::logoutOtherMobileSessions(const Caller &caller) {
  std::lock_guard lock(mutex_);
  // Ids are copied first, since dropSession() erases from the map this loop walks.
  std::vector<std::string> others;
  for (const auto &[id, session] : sessions_) {
    if (session.accountId == caller.accountId && session.kind == SessionKind::mobile && id != caller.sessionId) {
      others.push_back(id);
    }
  }
  for (const auto &id : others) dropSession(id);
}

void ServiceModel::logoutAllMobileSessions(const Caller &caller) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> all;
  for (const auto &[id, session] : sessions_) {
    if (session.accountId == caller.accountId && session.kind == SessionKind::mobile) all.push_back(id);
  }
  for (const auto &id : all) dropSession(id);
}

void ServiceModel::revokeMobileSession(const Caller &caller, const std::string &sessionId) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(sessionId);
  // A web session or another account's session gives the same 404 as an unknown id. The caller's
  // own mobile session is allowed.
  if (it == sessions_.end() || it->second.accountId != caller.accountId || it->second.kind != SessionKind::mobile) {
    throw ApiError(404, "mobile_session_not_found");
  }
  dropSession(sessionId);
}

// Sessions and their refresh tokens stay, so clients get a 401 and can continue through refresh().
void ServiceModel::expireAllAccessTokens() {
  std::lock_guard lock(mutex_);
  accessGrants_.clear();
  touch();
}

}  // namespace demo
