// What the subscription status card at the head of the subscriptions page
// shows: paid access, a running trial, a trial that can be activated, or no
// access; the remaining time as a countdown and the device capacity of paid
// access. The QML card keeps the countdown's clock (a one-second timer) and
// reads everything else through SubscriptionStatusModel.
#pragma once

#include "models_devices.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

namespace subscription_status_card {

// Ten years: no access lasts longer, whatever the service says.
inline constexpr qint64 kMaxRemainingSeconds = 315'360'000;

// Days, hours and minutes; seconds are dropped ("1 дн. 1 ч. 1 мин.", "0 мин.").
QString formatViziduCountdown(std::chrono::seconds remaining);
// The smaller of the service's remaining seconds and the whole seconds from
// `now` to `end`, whichever are given; zero when neither is.
std::chrono::seconds defensiveRemaining(const std::optional<QDateTime>& end, const QDateTime& now,
                                        std::optional<qint64> remainingSeconds);
// The paid access's device line: used of limit, or "без лимита" when the
// limit is absent or below 1.
QString capacityLabel(const VpnDevicesOverview& overview, const PaidViziduSummary& paid);

// A trial counts as running when the overview describes one, or when it was
// used, nothing is paid and some device still works.
bool trialRunning(const std::optional<VpnDevicesOverview>& overview);
// The trial's end, else the paid access's end.
std::optional<QDateTime> endTime(const std::optional<VpnDevicesOverview>& overview);

struct CardView {
    QString title;
    // Lines of the body, top to bottom.
    QStringList lines;
    // A thin progress bar instead of the lines (the trial is being activated).
    bool progress = false;
    // The "Активировать бесплатно" button below the lines.
    bool offerTrial = false;
};

CardView cardView(const std::optional<VpnDevicesOverview>& overview, bool activatingTrial, const QDateTime& now);

}  // namespace subscription_status_card

class SubscriptionStatusModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // The session's devicesOverview (or undefined); the end as a date, or
    // undefined when there is none.
    Q_INVOKABLE static QVariant endTime(const QVariant& overview);
    // Whether a countdown to `end` (a date or undefined) still has to run at `now`.
    Q_INVOKABLE static bool countdownNeeded(const QVariant& end, const QDateTime& now);
    // {title, lines, progress, offerTrial} for the session's state at `now`.
    Q_INVOKABLE static QVariantMap view(const QVariant& overview, bool activatingTrial, const QDateTime& now);
};
