/*
 * Keeps the accounts of the service model and takes an address from registration to verified.
 * registerAccount() stores an unverified account and issueVerification() makes its link;
 * verifyEmail() later finds the account again from the code in that link. Addresses are normalized
 * on the way in, so lookups compare stored and given forms directly. The methods that serve
 * requests take mutex_ themselves, while findAccountByEmail(), accountById() and
 * issueVerification() take no lock and count on the caller holding it.
 */
#include "api_error.h"
#include "crypto_util.h"
#include "service_model.h"

#include <algorithm>
#include <cctype>
#include <regex>

namespace demo {

std::string trim(const std::string &text) {
  // The unsigned char parameter matters: std::isspace is undefined for negative values, which
  // bytes above 127 can be as plain char.
  const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  auto begin = std::find_if_not(text.begin(), text.end(), isSpace);
  // The backward search stops at begin. For text of spaces only, begin is already the end, so the
  // result is empty instead of a reversed range.
  auto end = std::find_if_not(text.rbegin(), std::string::const_reverse_iterator(begin), isSpace).base();
  return std::string(begin, end);
}

std::string normalizeEmail(const std::string &email) {
  std::string out = trim(email);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool isPlausibleEmail(const std::string &email) {
  static const std::regex kPattern(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)");
  return email.size() <= 254 && std::regex_match(email, kPattern);
}

ServiceModel::ServiceModel(ModelSettings settings, std::vector<NodeEndpoint> nodes)
    : settings_(std::move(settings)), nodes_(std::move(nodes)) {}

void ServiceModel::setVerificationSink(std::function<void(const std::string &, const std::string &)> sink) {
  std::lock_guard lock(mutex_);
  verificationSink_ = std::move(sink);
}

// Expects an address already passed through normalizeEmail(), since the comparison is exact. The
// pointer is only for use under the caller's lock.
ServiceModel::Account *ServiceModel::findAccountByEmail(const std::string &email) {
  for (auto &[id, account] : accounts_) {
    if (account.email == email) return &account;
  }
  return nullptr;
}

const ServiceModel::Account &ServiceModel::accountById(const std::string &accountId) const {
  const auto it = accounts_.find(accountId);
  // A valid token whose account vanished (state reloaded by hand) is a dead session.
  if (it == accounts_.end()) throw ApiError(401, "invalid_vizidu_token");
  return it->second;
}

// Reuses the const lookup and its 401. Casting const away is sound because this overload runs on a
// non-const model.
ServiceModel::Account &ServiceModel::accountById(const std::string &accountId) {
  return const_cast<Account &>(std::as_const(*this).accountById(accountId));
}

std::string ServiceModel::issueVerification(const Account &account) {
  // The same alphabet and length range the client accepts in its app links.
  const std::string code = randomToken(24);
  // Codes are kept under their hash, so verifyEmail() must hash its input in the same way. A new
  // code does not remove earlier ones, whereas the link kept for the address is replaced.
  verificationCodes_[sha256Hex(code)] = account.id;
  const std::string link = settings_.publicOrigin + "/api/v1/auth/email/verify?code=" + code;
  verificationLinks_[account.email] = link;
  // The sink runs while the caller still holds mutex_, so it must not call back into the model.
  if (verificationSink_) verificationSink_(account.email, link);
  return link;
}

Json ServiceModel::registerAccount(const std::string &rawEmail, const std::string &password) {
  const std::string email = normalizeEmail(rawEmail);
  if (!isPlausibleEmail(email)) throw ApiError(422, "invalid_email");
  // The limits count bytes, not characters: four Cyrillic letters in UTF-8 already make 8.
  if (password.size() < 8 || password.size() > 512) throw ApiError(422, "invalid_password");
  // Hashing is slow on purpose; keep it outside the lock.
  const std::string passwordHash = hashPassword(password);
  std::lock_guard lock(mutex_);
  if (findAccountByEmail(email) != nullptr) throw ApiError(409, "email_already_registered");
  Account account;
  account.id = "acc_" + randomHex(8);
  account.email = email;
  account.passwordHash = passwordHash;
  account.createdAt = Clock::now();
  const auto &stored = accounts_.emplace(account.id, std::move(account)).first->second;
  issueVerification(stored);
  touch();
  return Json{{"status", "verification_required"}, {"email", email}};
}

void ServiceModel::requestVerification(const std::string &rawEmail) {
  const std::string email = normalizeEmail(rawEmail);
  if (!isPlausibleEmail(email)) throw ApiError(422, "invalid_email");
  std::lock_guard lock(mutex_);
  // Unknown and already verified addresses get the same answer, so the
  // endpoint cannot be used to find out who has an account.
  Account *account = findAccountByEmail(email);
  if (account != nullptr && !account->verified) issueVerification(*account);
}

std::string ServiceModel::verifyEmail(const std::string &code) {
  static const std::regex kCode("^[A-Za-z0-9_-]{8,128}$");
  // The length check first keeps arbitrarily long input away from the regex engine.
  if (code.size() > 128 || !std::regex_match(code, kCode)) throw ApiError(400, "invalid_verification_code");
  std::lock_guard lock(mutex_);
  const auto it = verificationCodes_.find(sha256Hex(code));
  if (it == verificationCodes_.end()) throw ApiError(400, "invalid_verification_code");
  Account &account = accountById(it->second);
  // The code stays stored, so opening the same link again succeeds without a further change.
  if (!account.verified) {
    account.verified = true;
    touch();
  }
  return code;
}

std::optional<std::string> ServiceModel::latestVerificationLink(const std::string &email) const {
  std::lock_guard lock(mutex_);
  const auto it = verificationLinks_.find(normalizeEmail(email));
  if (it == verificationLinks_.end()) return std::nullopt;
  return it->second;
}

Json ServiceModel::me(const std::string &accountId) const {
  std::lock_guard lock(mutex_);
  const Account &account = accountById(accountId);
  return Json{{"id", account.id},
              {"email", account.email},
              {"email_verified", account.verified},
              {"created_at", isoUtc(account.createdAt)}};
}

}  // namespace demo
