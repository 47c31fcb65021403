/*
 * Reads payment answers from the service into value objects and writes a purchase request as JSON.
 * Reading leaves a member's default in place when a field is missing or mistyped, while writing
 * emits the full set of keys.
 */
#include "models_payments.h"

PaymentSummary PaymentSummary::fromJson(const Json& object) {
    PaymentSummary payment;
    payment._id = jsonTextOf(object, {"id", "public_id"}).value_or(QString());
    payment._status = jsonTextOr(object, "status", payment._status);
    // The first key that is not null wins, even if it cannot be read: a null amount_minor with
    // amount 19900 gives 19900, but amount_minor "x" gives 0.
    payment._amountMinor = jsonInt(jsonFirstPresent(object, {"amount_minor", "amount"}));
    payment._currency = jsonTextOr(object, "currency", payment._currency);
    payment._createdAt = jsonDateTimeOf(object, {"created_at"});
    payment._tariffName = jsonText(object, "tariff_name");
    // Without a "tariff" object jsonMember yields null, so the name stays none.
    if (!payment._tariffName) payment._tariffName = jsonText(jsonMember(object, "tariff"), "name");
    return payment;
}

PaymentCheckout PaymentCheckout::fromJson(const Json& object) {
    PaymentCheckout checkout;
    checkout._paymentUrl = jsonText(jsonMember(object, "provider"), "payment_url");
    return checkout;
}

namespace {
Json textOrNull(const std::optional<QString>& text) {
    return text ? Json(text->toStdString()) : Json(nullptr);
}
}  // namespace

Json PaymentCreateRequest::toJson() const {
    Json body = Json::object();
    body["tariff_code"] = tariffCode.toStdString();
    body["promo_code"] = textOrNull(promoCode);
    body["idempotency_key"] = idempotencyKey.toStdString();
    body["return_url"] = textOrNull(returnUrl);
    body["offer_accepted"] = offerAccepted;
    body["privacy_accepted"] = privacyAccepted;
    body["legal_use_confirmed"] = legalUseConfirmed;
    return body;
}
