// Payments of the account, the checkout answer of a new payment and the
// request that creates one.
#pragma once

#include "models_json.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

class PaymentSummary {
    Q_GADGET
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString status READ status CONSTANT)
    Q_PROPERTY(qint64 amountMinor READ amountMinor CONSTANT)
    Q_PROPERTY(QString currency READ currency CONSTANT)
    Q_PROPERTY(QVariant createdAt READ createdAtVariant CONSTANT)
    Q_PROPERTY(QVariant tariffName READ tariffNameVariant CONSTANT)
public:
    static PaymentSummary fromJson(const Json& object);

    const QString& id() const { return _id; }
    const QString& status() const { return _status; }
    // Amount in minor currency units.
    qint64 amountMinor() const { return _amountMinor; }
    const QString& currency() const { return _currency; }
    const std::optional<QDateTime>& createdAt() const { return _createdAt; }
    const std::optional<QString>& tariffName() const { return _tariffName; }
    QVariant createdAtVariant() const { return optionalVariant(_createdAt); }
    QVariant tariffNameVariant() const { return optionalVariant(_tariffName); }

private:
    QString _id;
    QString _status = QStringLiteral("unknown");
    qint64 _amountMinor = 0;
    QString _currency = QStringLiteral("RUB");
    std::optional<QDateTime> _createdAt;
    std::optional<QString> _tariffName;
};

class PaymentCheckout {
    Q_GADGET
    Q_PROPERTY(QVariant paymentUrl READ paymentUrlVariant CONSTANT)
public:
    static PaymentCheckout fromJson(const Json& object);

    // The payment provider's page, opened in the browser.
    const std::optional<QString>& paymentUrl() const { return _paymentUrl; }
    QVariant paymentUrlVariant() const { return optionalVariant(_paymentUrl); }

private:
    std::optional<QString> _paymentUrl;
};

// What the account asks to buy. The idempotency key lets the service
// recognise a repeated submission of the same purchase.
struct PaymentCreateRequest {
    QString tariffCode;
    QString idempotencyKey;
    bool offerAccepted = false;
    bool privacyAccepted = false;
    bool legalUseConfirmed = false;
    std::optional<QString> promoCode;
    std::optional<QString> returnUrl;

    // Keys in the order the service documents; a missing text is null.
    Json toJson() const;
};
