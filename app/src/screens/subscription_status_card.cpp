/*
 * Works out the access card's title, body lines and countdown from the devices overview, the
 * activation flag and a time passed in. cardView is the centre: it gathers trialRunning, endTime
 * and defensiveRemaining first, then chooses title and body by testing the states in a fixed
 * order. The model's methods convert between these types and QML's. Nothing here reads the clock
 * or keeps state, so the countdown moves on only when the caller asks again with a later `now`.
 */
#include "subscription_status_card.h"

#include <algorithm>

namespace subscription_status_card {

namespace {

const QString kChooseTariff = QStringLiteral("Выберите тариф, чтобы продлить или восстановить доступ.");

QString remainingLine(std::chrono::seconds remaining) {
    return QStringLiteral("Осталось: ") + formatViziduCountdown(remaining);
}

}  // namespace

QString formatViziduCountdown(std::chrono::seconds remaining) {
    // Clamped here as well as in defensiveRemaining, so a negative or huge duration from another
    // caller still prints sensibly.
    const qint64 seconds = std::clamp<qint64>(remaining.count(), 0, kMaxRemainingSeconds);
    const qint64 days = seconds / 86400;
    // Each unit is taken from what the larger one leaves: 183900 seconds give 2 days, 11100 / 3600
    // = 3 hours and 300 / 60 = 5 minutes.
    const qint64 hours = seconds % 86400 / 3600;
    const qint64 minutes = seconds % 3600 / 60;
    // Smaller units stay even at zero, so a day and five minutes reads "1 дн. 0 ч. 5 мин.".
    if (days >= 1) return QStringLiteral("%1 дн. %2 ч. %3 мин.").arg(days).arg(hours).arg(minutes);
    if (hours >= 1) return QStringLiteral("%1 ч. %2 мин.").arg(hours).arg(minutes);
    return QStringLiteral("%1 мин.").arg(minutes);
}

std::chrono::seconds defensiveRemaining(const std::optional<QDateTime>& end, const QDateTime& now,
                                        std::optional<qint64> remainingSeconds) {
    std::optional<qint64> smallest = remainingSeconds;
    // An invalid date is treated as no date; msecsTo would return 0 for it, and the access would
    // look expired.
    if (end && end->isValid()) {
        // Whole seconds, truncated toward zero.
        const qint64 untilEnd = now.msecsTo(*end) / 1000;
        // With 7200 seconds from the service and an end 3600.5 seconds away, untilEnd is 3600 and
        // wins.
        smallest = smallest ? std::min(*smallest, untilEnd) : untilEnd;
    }
    if (!smallest) return std::chrono::seconds(0);
    // An end already past gives a negative number, which becomes zero here.
    return std::chrono::seconds(std::clamp<qint64>(*smallest, 0, kMaxRemainingSeconds));
}

QString capacityLabel(const VpnDevicesOverview& overview, const PaidViziduSummary& paid) {
    // The paid record's own count wins, even when it is 0; the overview's active count serves only
    // when the record has none.
    const qint64 used = paid.usedDevices().value_or(overview.activeCount());
    const std::optional<qint64>& limit = paid.deviceLimit();
    if (!limit || *limit < 1) return QStringLiteral("Устройства: %1, без лимита").arg(used);
    return QStringLiteral("Подключено устройств: %1 из %2").arg(used).arg(*limit);
}

bool trialRunning(const std::optional<VpnDevicesOverview>& overview) {
    if (!overview) return false;
    if (overview->trial()) return true;
    const auto& devices = overview->devices();
    // Stands in for a missing trial record. With an empty device list any_of is false, so a used
    // trial without devices does not count as running.
    return overview->trialUsed() && !overview->hasPaidVizidu() &&
           std::any_of(devices.begin(), devices.end(), [](const VpnDeviceSummary& device) { return device.usable(); });
}

std::optional<QDateTime> endTime(const std::optional<VpnDevicesOverview>& overview) {
    if (!overview) return std::nullopt;
    // A trial without an end date falls through to the paid access's end.
    if (overview->trial() && overview->trial()->expiresAt()) return overview->trial()->expiresAt();
    if (overview->paidVizidu() && overview->paidVizidu()->validUntil()) return overview->paidVizidu()->validUntil();
    return std::nullopt;
}

CardView cardView(const std::optional<VpnDevicesOverview>& overview, bool activatingTrial, const QDateTime& now) {
    const bool running = trialRunning(overview);
    const std::optional<QDateTime> end = endTime(overview);
    std::optional<qint64> serviceRemaining;
    // Without a trial record this stays empty, and the countdown rests on the end date alone.
    if (overview && overview->trial()) serviceRemaining = overview->trial()->remainingSeconds();
    const std::chrono::seconds remaining = defensiveRemaining(end, now, serviceRemaining);

    CardView view;
    if (activatingTrial) {
        view.title = QStringLiteral("Пробный период активируется");
    } else if (overview && overview->hasPaidVizidu()) {
        view.title = QStringLiteral("Оплаченный доступ активен");
    } else if (running) {
        view.title = QStringLiteral("Пробный период");
    } else if (overview && overview->trialAvailable()) {
        view.title = QStringLiteral("Пробный период доступен");
    } else {
        view.title = QStringLiteral("Доступ не активен");
    }

    // Tests the same conditions in the same order as the title chain above. Change both together,
    // or the title of one state will stand over the lines of another.
    if (activatingTrial) {
        view.progress = true;
    } else if (overview && overview->hasPaidVizidu()) {
        const std::optional<PaidViziduSummary>& paid = overview->paidVizidu();
        const std::optional<QString> tariff = paid ? paid->tariffName() : std::nullopt;
        view.lines.append(QStringLiteral("Тариф: ") + tariff.value_or(QStringLiteral("активный")));
        // Without an end date the remaining time may be a plain zero for "nothing known", so the
        // line says the access is unlimited instead of showing "0 мин.".
        view.lines.append(end ? remainingLine(remaining) : QStringLiteral("Срок действия: без ограничений"));
        // The service counts the account's devices even without the paid record.
        view.lines.append(capacityLabel(*overview, paid.value_or(PaidViziduSummary())));
    } else if (running) {
        view.lines.append(QStringLiteral("Пробный период · лимит 1 устройство"));
        view.lines.append(remainingLine(remaining));
    } else if (overview && overview->trialAvailable()) {
        view.lines.append(QStringLiteral("24 часа, 1 устройство. Отдельное добавление первого устройства не требуется."));
        view.offerTrial = true;
    } else {
        view.lines.append(kChooseTariff);
    }
    return view;
}

}  // namespace subscription_status_card

QVariant SubscriptionStatusModel::endTime(const QVariant& overview) {
    const auto end = subscription_status_card::endTime(devicesOverviewFrom(overview));
    return end ? QVariant(*end) : QVariant();
}

bool SubscriptionStatusModel::countdownNeeded(const QVariant& end, const QDateTime& now) {
    // canConvert looks at the type alone: a text that is no date passes here and is caught by
    // isValid below.
    if (!end.isValid() || !end.canConvert<QDateTime>()) return false;
    const QDateTime endTime = end.toDateTime();
    // Strictly later, so the countdown stops at the very moment of the end.
    return endTime.isValid() && endTime > now;
}

QVariantMap SubscriptionStatusModel::view(const QVariant& overview, bool activatingTrial, const QDateTime& now) {
    const auto view = subscription_status_card::cardView(devicesOverviewFrom(overview), activatingTrial, now);
    return {{QStringLiteral("title"), view.title},
            {QStringLiteral("lines"), view.lines},
            {QStringLiteral("progress"), view.progress},
            {QStringLiteral("offerTrial"), view.offerTrial}};
}
