/*
 * Sends notifications to the desktop's service over the session bus without waiting for the
 * answer. show queues the call and returns; the reply arrives later through the Qt event loop and
 * either stores the new id in _lastId or hands the texts to the fallback. Without a bus connection
 * the fallback is used at once and its result returned.
 */
#include "desktop_notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QPointer>
#include <QVariantMap>

namespace quorix::host {
namespace {
Q_LOGGING_CATEGORY(lcNotifications, "quorix.notifications")

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// The desktop shows it as long as its own rules say.
constexpr int kDefaultTimeout = -1;
// "normal" among the notification service's urgency levels.
constexpr uchar kNormalUrgency = 1;

}  // namespace

DesktopNotifications::DesktopNotifications(std::function<bool(const QString&, const QString&)> fallback,
                                           QObject* parent)
    : QObject(parent), _fallback(std::move(fallback)) {}

bool DesktopNotifications::show(const QString& title, const QString& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return _fallback && _fallback(title, body);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("app.quorix.vizidu")},
                      {QStringLiteral("urgency"), QVariant::fromValue(kNormalUrgency)}};
    // The order and types of these arguments form the Notify signature. _lastId names the
    // notification to replace, and 0 asks for a new one.
    call << QStringLiteral("Quorix Vezuzi Vizidu") << _lastId << QStringLiteral("app.quorix.vizidu") << title << body
         << QStringList() << hints << kDefaultTimeout;
    // Never waited for: a notification service that hangs must not hang
    // the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    // The parameters are references that may be gone when the reply comes, so the lambda captures
    // copies.
    const QString shownTitle = title;
    const QString shownBody = body;
    // With this as context object, the connection ends with it and the lambda cannot run on a
    // destroyed object.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, shownTitle, shownBody](QDBusPendingCallWatcher* finished) {
                const QDBusPendingReply<uint> reply = *finished;
                finished->deleteLater();
                if (reply.isError()) {
                    // No notification service on this desktop.
                    qCInfo(lcNotifications) << "no notification service:" << reply.error().name();
                    if (_fallback) _fallback(shownTitle, shownBody);
                    return;
                }
                _lastId = reply.value();
            });
    // True here means the call was sent, not that anything was shown; a later error reaches only
    // the log and the fallback.
    return true;
}

}  // namespace quorix::host
