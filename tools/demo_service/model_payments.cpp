/*
 * Creates, lists and settles payments kept in payments_, with paymentOrder_ holding their ids in
 * creation order. createPayment() puts a fresh token into the checkout link and stores its digest;
 * the provider side presents that token to providerPayment() and settleProviderPayment(), while
 * payments() and payment() check the owning account instead. Settling a pending payment as paid
 * gives the account paid access. Each method that reads or changes payments_ takes mutex_ first,
 * and paymentJson() and acceptsProviderToken() lock nothing, so they count on their caller for
 * that.
 */
#include "api_error.h"
#include "crypto_util.h"
#include "service_model.h"

#include <algorithm>

namespace demo {

bool ServiceModel::Payment::acceptsProviderToken(const std::string &token) const {
  if (token.empty()) return false;
  const std::string digest = sha256Hex(token);
  return std::find(providerDigests.begin(), providerDigests.end(), digest) != providerDigests.end();
}

// A tariff code that no longer resolves gives a null tariff_name instead of an error, and
// settled_at is left out entirely while the payment is pending.
Json ServiceModel::paymentJson(const Payment &payment) const {
  const Tariff *tariff = findTariff(payment.tariffCode);
  Json json = {{"id", payment.id},
               {"status", payment.status},
               {"amount_minor", payment.amountMinor},
               {"currency", payment.currency},
               {"created_at", isoUtc(payment.createdAt)},
               {"tariff_code", payment.tariffCode},
               {"tariff_name", tariff != nullptr ? Json(tariff->name) : Json()}};
  if (payment.settledAt) json["settled_at"] = isoUtc(*payment.settledAt);
  return json;
}

std::pair<Json, bool> ServiceModel::createPayment(const std::string &accountId, const std::string &idempotencyKey,
                                                  const std::string &tariffCode) {
  const Tariff *tariff = findTariff(tariffCode);
  if (tariff == nullptr) throw ApiError(404, "tariff_not_found");
  if (tariff->isTrial) throw ApiError(422, "tariff_not_purchasable");
  std::lock_guard lock(mutex_);
  accountById(accountId);
  // The provider token in the checkout link is a secret of this payment; only
  // its digest is kept, so a fresh one is added whenever the checkout is
  // produced again for the same idempotency key (earlier links keep working).
  const std::string providerToken = randomToken(24);
  const auto checkout = [&](Payment &payment) {
    payment.providerDigests.push_back(sha256Hex(providerToken));
    return Json{{"payment", paymentJson(payment)},
                {"provider",
                 {{"name", "demo-provider"},
                  {"payment_url", settings_.publicOrigin + "/pay/" + payment.id + "?token=" + providerToken}}}};
  };
  // The key is unique per account, so two accounts may use the same one. A repeat returns the
  // stored payment in whatever status it has reached, with false for "not created"; the same key
  // with another tariff is a conflict.
  for (const auto &id : paymentOrder_) {
    Payment &existing = payments_.at(id);
    if (existing.accountId != accountId || existing.idempotencyKey != idempotencyKey) continue;
    if (existing.tariffCode != tariffCode) throw ApiError(409, "idempotency_key_reused");
    touch();
    return {checkout(existing), false};
  }
  Payment payment;
  payment.id = "pay_" + randomHex(8);
  payment.accountId = accountId;
  payment.tariffCode = tariffCode;
  payment.amountMinor = tariff->priceMinor;
  payment.currency = tariff->currency;
  payment.status = "pending";
  payment.createdAt = Clock::now();
  payment.idempotencyKey = idempotencyKey;
  // The id is copied first because the payment is moved into the map on the next line. checkout()
  // then has to run on the stored element, or the token digest would be added to a discarded
  // object.
  const std::string id = payment.id;
  payments_.emplace(id, std::move(payment));
  paymentOrder_.push_back(id);
  touch();
  return {checkout(payments_.at(id)), true};
}

Json ServiceModel::payments(const std::string &accountId, int limit) const {
  std::lock_guard lock(mutex_);
  Json items = Json::array();
  // Walks from the newest payment back and counts only this account's items towards the limit:
  // with a, b, c created in that order and a limit of 2, the result is c, b. A limit of zero or
  // less gives an empty list.
  for (auto it = paymentOrder_.rbegin(); it != paymentOrder_.rend() && static_cast<int>(items.size()) < limit; ++it) {
    const Payment &payment = payments_.at(*it);
    if (payment.accountId == accountId) items.push_back(paymentJson(payment));
  }
  return Json{{"items", items}};
}

Json ServiceModel::payment(const std::string &accountId, const std::string &paymentId) const {
  std::lock_guard lock(mutex_);
  const auto it = payments_.find(paymentId);
  // Another account's payment gets the same 404 as a missing one, so the reply does not reveal
  // that the id exists.
  if (it == payments_.end() || it->second.accountId != accountId) throw ApiError(404, "payment_not_found");
  return Json{{"payment", paymentJson(it->second)}};
}

ProviderView ServiceModel::providerPayment(const std::string &paymentId, const std::string &providerToken) const {
  std::lock_guard lock(mutex_);
  const auto it = payments_.find(paymentId);
  if (it == payments_.end() || !it->second.acceptsProviderToken(providerToken)) {
    throw ApiError(404, "payment_not_found");
  }
  const Tariff *tariff = findTariff(it->second.tariffCode);
  return ProviderView{paymentJson(it->second), tariff != nullptr ? tariff->name : it->second.tariffCode};
}

Json ServiceModel::settleProviderPayment(const std::string &paymentId, const std::string &providerToken, bool paid) {
  std::lock_guard lock(mutex_);
  const auto it = payments_.find(paymentId);
  if (it == payments_.end() || !it->second.acceptsProviderToken(providerToken)) {
    throw ApiError(404, "payment_not_found");
  }
  Payment &payment = it->second;
  // Settling twice changes nothing: a reloaded provider page must not extend access again.
  if (payment.status != "pending") return paymentJson(payment);
  const TimePoint now = Clock::now();
  payment.status = paid ? "paid" : "canceled";
  payment.settledAt = now;
  if (paid) {
    const Tariff *tariff = findTariff(payment.tariffCode);
    Account &account = accountById(payment.accountId);
    // A renewal extends running access; otherwise it starts now.
    const TimePoint from = account.paid && account.paid->validUntil > now ? account.paid->validUntil : now;
    account.paid = PaidAccess{tariff->code, from + tariff->duration, tariff->deviceLimit};
  }
  touch();
  return paymentJson(payment);
}

}  // namespace demo
