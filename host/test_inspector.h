// Development builds only (QUORIX_TEST_INSPECTOR): lets the end-to-end
// tests and scripts see and touch what a user sees and touches — the
// window's state, its close button, the notification-area icon and its menu,
// the screens' items by their objectName, the mouse and the keyboard — over
// a local socket named by the environment. Release builds contain none of
// this.
//
// One JSON object per line in, one per line out, in order. Every reply has
// "ok"; a failed command adds "error" where there is something to say.
#pragma once

#include "vpn/session_manager.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QJsonObject>
#include <QLocalServer>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <optional>

class QLocalSocket;

namespace quorix::host {

class MainWindow;

class TestInspector : public QObject {
    Q_OBJECT
public:
    // QUORIX_TEST_INSPECTOR_SOCKET names the socket; null when it is unset
    // or cannot be served.
    static TestInspector* startFromEnvironment(MainWindow& window);
    // QUORIX_TEST_VPN_LAUNCHER names a program that stands in for pkexec,
    // so the tests can start a helper of their own without a password.
    static vpn::WindowsVpnManagerOptions vpnOptionsFromEnvironment();

private:
    // A "wait" in progress; the socket's later requests queue behind it.
    struct Wait {
        QString name;
        std::optional<bool> visible;
        std::optional<bool> enabled;
        std::optional<QString> text;
        QDeadlineTimer deadline;
        // Where the item was at the last look; a match counts once the item
        // stays put (a page sliding in takes no clicks until it is there).
        QJsonObject lastSeen;
    };

    explicit TestInspector(MainWindow& window);
    ~TestInspector() override;
    // Answers the socket's complete requests in order, up to a wait that
    // has to be answered later.
    void serve(QLocalSocket* socket);
    QJsonObject answer(const QJsonObject& command);
    // The reply once the wait is over, nothing while it goes on.
    std::optional<QJsonObject> settle(Wait& wait);
    void pollWaits();

    MainWindow& _window;
    QLocalServer _server;
    QHash<QLocalSocket*, Wait> _waits;
    QSet<QLocalSocket*> _serving;
    QTimer _waitPoll;
};

}  // namespace quorix::host
