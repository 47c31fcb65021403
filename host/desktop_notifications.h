// Desktop notifications on Linux: the desktop's notification service
// (org.freedesktop.Notifications on the session bus). A newer notification
// replaces the one before it, so "VPN снова подключён" takes the place of
// "VPN отключился" instead of piling up.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace quorix::host {

class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    // `fallback` shows the texts some other way (the tray icon's message)
    // when the desktop has no notification service; false when it cannot.
    explicit DesktopNotifications(std::function<bool(const QString&, const QString&)> fallback,
                                  QObject* parent = nullptr);

    // Sends the notification; false only when there is no session bus and
    // the fallback could not show it either. The service answers later.
    bool show(const QString& title, const QString& body);

private:
    std::function<bool(const QString&, const QString&)> _fallback;
    // The id the service gave our last notification; 0 before the first.
    uint _lastId = 0;
};

}  // namespace quorix::host
