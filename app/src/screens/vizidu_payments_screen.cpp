/*
 * Formats tariffs, payments and paid access for the payments page, filters the tariffs on offer,
 * checks the payment page's address and hands out checkout keys. Amounts arrive in minor units and
 * pass through wholeUnits before they are shown. The namespace functions are stateless and work on
 * records; the model's methods unwrap those records from QVariant, and most give an empty result
 * when there is none. CheckoutKeys is the one part with memory: it keeps a key for each tariff
 * code.
 */
#include "vizidu_payments_screen.h"

#include "models_json.h"

#include <QUuid>

namespace vizidu_payments_screen {

// 149 gives 199 / 100 = 1 and 150 gives 200 / 100 = 2. Negatives are rounded as positives and then
// negated, because division truncates toward zero: -150 gives -2, while (-150 + 50) / 100 would
// give -1.
qint64 wholeUnits(qint64 minor) {
    // Integer halves away from zero; no detour through floating point.
    return minor >= 0 ? (minor + 50) / 100 : -((-minor + 50) / 100);
}

QString money(qint64 minor, const QString& currency) {
    const QString amount = QString::number(wholeUnits(minor));
    // The code is compared exactly: 49900 in "RUB" reads "499 ₽", and 1050 in "USD" reads "11
    // USD".
    return currency == QLatin1String("RUB") ? amount + QStringLiteral(" ₽") : amount + QLatin1Char(' ') + currency;
}

QString rubles(qint64 minor) { return QString::number(wholeUnits(minor)) + QStringLiteral(" ₽"); }

// Converted to local time before the day is taken: 22:30 UTC on 31 January is already 1 February
// at UTC+3.
QString date(const QDateTime& time) { return time.toLocalTime().toString(QStringLiteral("dd.MM.yyyy")); }

QString paymentStatus(const QString& status) {
    // Lowercased once, so the comparisons below must use lowercase words.
    const QString key = status.toLower();
    if (key == QLatin1String("paid") || key == QLatin1String("succeeded") || key == QLatin1String("success")) {
        return QStringLiteral("Оплачен");
    }
    if (key == QLatin1String("pending") || key == QLatin1String("created")) return QStringLiteral("Ожидает оплаты");
    if (key == QLatin1String("canceled") || key == QLatin1String("cancelled")) return QStringLiteral("Отменён");
    if (key == QLatin1String("failed")) return QStringLiteral("Не выполнен");
    // A status not listed above gets a neutral text, so the service's raw word never reaches the
    // user.
    return QStringLiteral("Состояние уточняется");
}

QList<TariffSummary> purchasableTariffs(const QList<TariffSummary>& tariffs) {
    QList<TariffSummary> result;
    for (const TariffSummary& tariff : tariffs) {
        if (!tariff.isTrial()) result.append(tariff);
    }
    return result;
}

QString tariffSubtitle(const TariffSummary& tariff) {
    // "устройств" whatever the number: the line reads as "up to N devices".
    return money(tariff.priceMinor(), tariff.currency()) + QStringLiteral(" · до ") +
           QString::number(tariff.deviceLimit()) + QStringLiteral(" устройств");
}

QString checkoutSummary(const TariffSummary& tariff) {
    return tariff.name() + QStringLiteral(" — ") + rubles(tariff.priceMinor());
}

QStringList paidAccessLines(const std::optional<VpnDevicesOverview>& overview) {
    const bool active = overview && overview->hasPaidVizidu();
    QStringList lines{active ? QStringLiteral("Оплаченный доступ активен.") : QStringLiteral("Оплаченный доступ не найден.")};
    if (!overview) return lines;
    const std::optional<PaidViziduSummary>& paid = overview->paidVizidu();
    if (!paid) {
        // The paid flag and the paid record are read separately. When the flag is set but the
        // record is absent, this line explains why no term or limit follows.
        if (active) lines.append(QStringLiteral("Срок и лимит не переданы текущим ответом API."));
        return lines;
    }
    if (paid->tariffName() && !paid->tariffName()->isEmpty()) {
        lines.append(QStringLiteral("Тариф: ") + *paid->tariffName());
    }
    if (paid->validUntil()) lines.append(QStringLiteral("Действует до: ") + date(*paid->validUntil()));
    // Without a limit the device line is left out altogether, unlike the status card, which then
    // says there is none.
    if (paid->deviceLimit()) {
        const qint64 used = paid->usedDevices().value_or(overview->activeCount());
        lines.append(QStringLiteral("Устройства: %1 из %2.").arg(used).arg(*paid->deviceLimit()));
    }
    if (paid->freeDevices()) lines.append(QStringLiteral("Свободно: %1.").arg(*paid->freeDevices()));
    return lines;
}

QString paymentTitle(const PaymentSummary& payment) {
    // An empty tariff name is treated like a missing one; paymentDetailLines does the same but
    // falls back to a different text.
    return payment.tariffName() && !payment.tariffName()->isEmpty() ? *payment.tariffName() : QStringLiteral("Платёж");
}

QStringList paymentDetailLines(const PaymentSummary& payment) {
    QStringList lines;
    lines.append(payment.tariffName() && !payment.tariffName()->isEmpty() ? *payment.tariffName()
                                                                          : QStringLiteral("Тариф не указан"));
    lines.append(QStringLiteral("Сумма: ") + money(payment.amountMinor(), payment.currency()));
    lines.append(QStringLiteral("Состояние: ") + paymentStatus(payment.status()));
    // The list has three lines, or four when the creation date is known, so callers should not
    // count on a fixed length.
    if (payment.createdAt()) lines.append(QStringLiteral("Создан: ") + date(*payment.createdAt()));
    return lines;
}

std::optional<QUrl> providerPage(const std::optional<QString>& paymentUrl) {
    if (!paymentUrl) return std::nullopt;
    // Strict mode rejects a malformed address where the default mode would try to repair it.
    const QUrl url(*paymentUrl, QUrl::StrictMode);
    // QUrl lowercases the scheme, so "HTTPS" passes too. A relative address has an empty scheme
    // and is refused, like http or any other scheme.
    if (!url.isValid() || url.scheme() != QLatin1String("https")) return std::nullopt;
    return url;
}

}  // namespace vizidu_payments_screen

QVariantList ViziduPaymentsScreenModel::purchasableTariffs(const QVariantList& tariffs) {
    QVariantList result;
    for (const QVariant& value : tariffs) {
        const auto tariff = optionalFromVariant<TariffSummary>(value);
        // Appends the value as it came, so QML gets back the same entries in the same order;
        // entries that yield no tariff are dropped.
        if (tariff && !tariff->isTrial()) result.append(value);
    }
    return result;
}

QString ViziduPaymentsScreenModel::tariffSubtitle(const QVariant& tariff) {
    const auto summary = optionalFromVariant<TariffSummary>(tariff);
    return summary ? vizidu_payments_screen::tariffSubtitle(*summary) : QString();
}

QString ViziduPaymentsScreenModel::checkoutSummary(const QVariant& tariff) {
    const auto summary = optionalFromVariant<TariffSummary>(tariff);
    return summary ? vizidu_payments_screen::checkoutSummary(*summary) : QString();
}

QStringList ViziduPaymentsScreenModel::paidAccessLines(const QVariant& overview) {
    // The optional is passed on as it is: without an overview the page still gets the line that no
    // paid access was found, not an empty list.
    return vizidu_payments_screen::paidAccessLines(optionalFromVariant<VpnDevicesOverview>(overview));
}

QString ViziduPaymentsScreenModel::paymentTitle(const QVariant& payment) {
    const auto summary = optionalFromVariant<PaymentSummary>(payment);
    return summary ? vizidu_payments_screen::paymentTitle(*summary) : QString();
}

QStringList ViziduPaymentsScreenModel::paymentDetailLines(const QVariant& payment) {
    const auto summary = optionalFromVariant<PaymentSummary>(payment);
    return summary ? vizidu_payments_screen::paymentDetailLines(*summary) : QStringList();
}

QString ViziduPaymentsScreenModel::providerPage(const QVariant& paymentUrl) {
    std::optional<QString> text;
    if (paymentUrl.isValid() && !paymentUrl.isNull()) text = paymentUrl.toString();
    const auto page = vizidu_payments_screen::providerPage(text);
    // An empty string tells QML there is no page to open, whether the address was absent or
    // refused.
    return page ? page->toString(QUrl::FullyEncoded) : QString();
}

QString CheckoutKeys::keyFor(const QString& tariffCode) {
    auto it = _keys.find(tariffCode);
    // The key is made on the first request for a tariff and stored, so asking again with the same
    // code finds that key, while another code gets its own.
    if (it == _keys.end()) it = _keys.insert(tariffCode, QUuid::createUuid().toString(QUuid::WithoutBraces));
    return it.value();
}
