// What the access and payments screen decides: money, dates and payment
// states as texts, which tariffs can be bought, the lines of the paid access
// card and of a payment's details, and which payment page may be opened.
// The QML reads them through ViziduPaymentsScreenModel; the idempotency keys
// of purchases live in a CheckoutKeys object that the screen owns.
#pragma once

#include "models.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace vizidu_payments_screen {

inline const QString kNoProviderPage = QStringLiteral("Платёж создан, но ссылка провайдера недоступна.");
inline const QString kProviderPageNotOpened = QStringLiteral("Не удалось открыть страницу оплаты.");

// Minor units to whole major units, halves away from zero (149 → 1, 150 → 2).
qint64 wholeUnits(qint64 minor);
// "20 ₽" for RUB, "20 EUR" for any other currency code as given.
QString money(qint64 minor, const QString& currency);
// Tariff prices in the summary chips and the checkout: roubles whatever the currency.
QString rubles(qint64 minor);
// Local day, month and full year: "05.03.2025".
QString date(const QDateTime& time);
// "Оплачен", "Ожидает оплаты", "Отменён", "Не выполнен" or "Состояние уточняется".
QString paymentStatus(const QString& status);

// The tariffs that can be bought, in service order: every one but the trial.
QList<TariffSummary> purchasableTariffs(const QList<TariffSummary>& tariffs);
// "299 ₽ · до 3 устройств".
QString tariffSubtitle(const TariffSummary& tariff);
// "Месяц — 299 ₽".
QString checkoutSummary(const TariffSummary& tariff);

// The paid access card's lines below its title.
QStringList paidAccessLines(const std::optional<VpnDevicesOverview>& overview);

QString paymentTitle(const PaymentSummary& payment);
// The details dialog's lines below its title.
QStringList paymentDetailLines(const PaymentSummary& payment);

// The provider's page when it is an https address; none when it is absent,
// does not parse or has another scheme.
std::optional<QUrl> providerPage(const std::optional<QString>& paymentUrl);

}  // namespace vizidu_payments_screen

class ViziduPaymentsScreenModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QString noProviderPageText READ noProviderPageText CONSTANT)
    Q_PROPERTY(QString providerPageNotOpenedText READ providerPageNotOpenedText CONSTANT)

public:
    using QObject::QObject;

    static QString noProviderPageText() { return vizidu_payments_screen::kNoProviderPage; }
    static QString providerPageNotOpenedText() { return vizidu_payments_screen::kProviderPageNotOpened; }

    Q_INVOKABLE static QString money(qint64 minor, const QString& currency) {
        return vizidu_payments_screen::money(minor, currency);
    }
    Q_INVOKABLE static QString paymentStatus(const QString& status) {
        return vizidu_payments_screen::paymentStatus(status);
    }
    // The session's tariffs without the trial.
    Q_INVOKABLE static QVariantList purchasableTariffs(const QVariantList& tariffs);
    Q_INVOKABLE static QString tariffSubtitle(const QVariant& tariff);
    Q_INVOKABLE static QString checkoutSummary(const QVariant& tariff);
    // The session's devicesOverview (undefined when absent).
    Q_INVOKABLE static QStringList paidAccessLines(const QVariant& overview);
    Q_INVOKABLE static QString paymentTitle(const QVariant& payment);
    Q_INVOKABLE static QStringList paymentDetailLines(const QVariant& payment);
    // The address to open, or "" when the checkout's link is unusable.
    Q_INVOKABLE static QString providerPage(const QVariant& paymentUrl);
};

// The idempotency key of a purchase, per tariff: the same key until the
// service answers, so that a retry after a failure cannot buy twice, and a
// fresh one after a payment was created.
class CheckoutKeys : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    using QObject::QObject;

    // The stored key, or a new random (version 4) UUID that is stored.
    Q_INVOKABLE QString keyFor(const QString& tariffCode);
    // After the service created the payment.
    Q_INVOKABLE void forget(const QString& tariffCode) { _keys.remove(tariffCode); }

private:
    QHash<QString, QString> _keys;
};
