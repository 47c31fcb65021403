// Development builds only (QUORIX_TEST_INSPECTOR): lets the end-to-end
// tests see and touch what a user sees and touches — the window's state,
// its close button, the notification-area icon and its menu — over a local
// socket named by the environment. Release builds contain none of this.
#pragma once

#include "vpn/session_manager.h"

#include <QLocalServer>
#include <QObject>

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
    explicit TestInspector(MainWindow& window);
    QByteArray answer(const QByteArray& request);

    MainWindow& _window;
    QLocalServer _server;
};

}  // namespace quorix::host
