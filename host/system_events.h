// What the system tells the window on Linux that matters for a tunnel: the
// computer woke up (logind's PrepareForSleep(false) on the system bus) and
// the default route changed (DefaultRouteWatch). Bursts of route changes,
// as a network comes up, count as one.
#pragma once

#include "default_route_watch.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>

namespace quorix::host {

class SystemEvents : public QObject {
    Q_OBJECT
public:
    explicit SystemEvents(QObject* parent = nullptr);
    ~SystemEvents() override;

Q_SIGNALS:
    void resumed();
    void networkChanged();

private Q_SLOTS:
    void onPrepareForSleep(bool sleeping);

private:
    DefaultRouteWatch _routes;
    std::unique_ptr<QSocketNotifier> _routeNotifier;
    QTimer _settle;
};

}  // namespace quorix::host
