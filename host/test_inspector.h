// Development builds only (QUORIX_TEST_INSPECTOR): lets the end-to-end
// tests and scripts see and touch what a user sees and touches — the
// window's state, its close button, the notification-area icon and its menu,
// the screens' items by their objectName, the mouse and the keyboard — over
// a local socket named by the environment. Release builds contain none of
// this.
//
// The requests are those of test_inspector_requests.h, with the window's
// own commands: "state", "close", "resize" and the icon's "trayAction" and
// "trayDoubleClick".
#pragma once

#include "test_inspector_requests.h"
#include "vpn/session_manager.h"

#include <QJsonObject>
#include <QLocalServer>
#include <QObject>

#include <optional>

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
    // The commands about the window and its notification-area icon.
    std::optional<QJsonObject> answerAboutWindow(const QString& name, const QJsonObject& command);

    MainWindow& _window;
    inspector::RequestLoop _requests;
    // Declared last, so its connections go first.
    QLocalServer _server;
};

}  // namespace quorix::host
