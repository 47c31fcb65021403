#include "system_events.h"

#include <QDBusConnection>
#include <QLoggingCategory>

namespace quorix::host {
namespace {
Q_LOGGING_CATEGORY(lcSystemEvents, "quorix.system_events")

// A new network brings several route changes within a moment; they are told
// once, when they have settled.
constexpr int kRouteSettleMs = 1500;

}  // namespace

SystemEvents::SystemEvents(QObject* parent) : QObject(parent) {
    _settle.setSingleShot(true);
    _settle.setInterval(kRouteSettleMs);
    connect(&_settle, &QTimer::timeout, this, [this] {
        qCInfo(lcSystemEvents) << "default route changed";
        Q_EMIT networkChanged();
    });
    if (_routes.fd() >= 0) {
        _routeNotifier = std::make_unique<QSocketNotifier>(_routes.fd(), QSocketNotifier::Read);
        connect(_routeNotifier.get(), &QSocketNotifier::activated, this, [this] {
            if (_routes.readChanges()) _settle.start();
        });
    }
    // Without a system bus (a container, a test) there is just no news.
    QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"),
                                         QStringLiteral("/org/freedesktop/login1"),
                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                         QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
}

SystemEvents::~SystemEvents() = default;

void SystemEvents::onPrepareForSleep(bool sleeping) {
    if (sleeping) return;
    qCInfo(lcSystemEvents) << "woke up from sleep";
    Q_EMIT resumed();
}

}  // namespace quorix::host
