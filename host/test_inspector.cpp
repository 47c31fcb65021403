/*
 * Serves a local socket through which a test reads the window's state and drives it.
 * startFromEnvironment() builds the inspector as a child of the window and starts listening; the
 * constructor has by then connected newConnection, and each accepted socket goes to _requests.
 * That request loop gets its access to the program as callbacks: the current view, Click and
 * PressKey for input, and answerAboutWindow() for commands on the window and its tray icon.
 */
#include "test_inspector.h"

#include "main_window.h"
#include "vpn/channel.h"
#include "window_theme.h"

#include <QAction>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocalSocket>
// Input goes the way the platform's does (QGuiApplication's event
// processing, shortcuts and double-click detection included), by the
// functions QtTest itself uses.
#include <QtTest/qtestkeyboard.h>
#include <QtTest/qtestmouse.h>

namespace quorix::host {
namespace {

void Click(QQuickWindow& view, QPoint at) {
    // The pointer arrives before the button goes down, so items that react to hover see the events
    // in the order a real mouse gives them.
    QTest::mouseMove(&view, at);
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, at);
}

void PressKey(QQuickWindow& view, Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text) {
    // keyClick derives the text from the key code, which covers ASCII only; a text given by the
    // caller is sent as it is, so a character such as "é" can be typed too.
    if (text.isEmpty()) {
        QTest::keyClick(&view, key, modifiers);
    } else {
        QTest::sendKeyEvent(QTest::Click, &view, key, text, modifiers);
    }
}

QString VisibilityName(QWindow::Visibility visibility) {
    switch (visibility) {
    case QWindow::Hidden: return QStringLiteral("hidden");
    case QWindow::Minimized: return QStringLiteral("minimized");
    case QWindow::Maximized: return QStringLiteral("maximized");
    case QWindow::FullScreen: return QStringLiteral("fullscreen");
    case QWindow::Windowed:
    case QWindow::AutomaticVisibility: break;
    }
    // Both cases that break out of the switch end here, so an automatic visibility is reported as
    // "windowed".
    return QStringLiteral("windowed");
}

}  // namespace

TestInspector* TestInspector::startFromEnvironment(MainWindow& window) {
    const QString path = qEnvironmentVariable("QUORIX_TEST_INSPECTOR_SOCKET");
    if (path.isEmpty()) return nullptr;
    auto* inspector = new TestInspector(window);
    // A socket file left at this path by an earlier run would make listen() fail.
    QLocalServer::removeServer(path);
    // Has to come before listen(): the access option is applied when the socket is created.
    inspector->_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!inspector->_server.listen(path)) {
        // The window is already its parent, so without this an inspector that serves nothing would
        // live as long as the window.
        delete inspector;
        return nullptr;
    }
    return inspector;
}

vpn::WindowsVpnManagerOptions TestInspector::vpnOptionsFromEnvironment() {
    vpn::WindowsVpnManagerOptions options;
    const QString launcher = qEnvironmentVariable("QUORIX_TEST_VPN_LAUNCHER");
    // Unset and empty are alike: the options keep their default launcher.
    if (!launcher.isEmpty()) options.elevation.launcher = launcher.toStdString();
    return options;
}

TestInspector::TestInspector(MainWindow& window)
    : QObject(&window),
      _window(window),
      _requests({.view = [this]() -> QQuickWindow* { return &_window.engine()->view(); },
                 .input = {.click = Click, .key = PressKey},
                 .windowCommands = [this](const QString& name,
                                          const QJsonObject& command) { return answerAboutWindow(name, command); },
                 .token = {}}) {
    connect(&_server, &QLocalServer::newConnection, this, [this] {
        // Several connections may be waiting by the time this runs; the loop takes them until
        // nextPendingConnection() returns null.
        while (QLocalSocket* socket = _server.nextPendingConnection()) {
            // The server owns its sockets until it is destroyed, so each is released as soon as
            // its peer leaves.
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            _requests.serve(socket);
        }
    });
}

// Two kinds of refusal: nullopt for a name that is not handled here, "ok": false for a tray
// command that finds no shown icon or no matching entry.
std::optional<QJsonObject> TestInspector::answerAboutWindow(const QString& name, const QJsonObject& command) {
    QJsonObject reply{{QStringLiteral("ok"), true}};
    QQuickView& view = _window.engine()->view();
    TrayIcon* tray = _window.trayIcon();

    if (name == QStringLiteral("state")) {
        QJsonArray menu;
        if (tray && tray->icon().contextMenu()) {
            for (QAction* action : tray->icon().contextMenu()->actions()) {
                menu.append(action->isSeparator() ? QStringLiteral("-") : action->text());
            }
        }
        reply.insert(QStringLiteral("visibility"), VisibilityName(view.visibility()));
        reply.insert(QStringLiteral("exposed"), view.isExposed());
        reply.insert(QStringLiteral("title"), view.title());
        // Sent as text because many JSON readers hold numbers as doubles, exact only up to 2^53,
        // and a window id is pointer-sized.
        reply.insert(QStringLiteral("windowId"), QString::number(view.winId()));
        reply.insert(QStringLiteral("width"), view.width());
        reply.insert(QStringLiteral("height"), view.height());
        reply.insert(QStringLiteral("minimumWidth"), view.minimumWidth());
        reply.insert(QStringLiteral("minimumHeight"), view.minimumHeight());
        reply.insert(QStringLiteral("devicePixelRatio"), view.devicePixelRatio());
        reply.insert(QStringLiteral("trayAvailable"), QSystemTrayIcon::isSystemTrayAvailable());
        reply.insert(QStringLiteral("trayIconShown"), _window.trayIconShown());
        reply.insert(QStringLiteral("trayToolTip"), tray ? tray->icon().toolTip() : QString());
        reply.insert(QStringLiteral("trayMenu"), menu);
        reply.insert(QStringLiteral("vpnState"), QString::fromUtf8(vpn::StateName(_window.vpnState()).data()));
        reply.insert(QStringLiteral("pendingLink"), QString::fromStdString(_window.pendingLink()));
        reply.insert(QStringLiteral("darkWindows"), PrefersDarkWindows(QGuiApplication::palette()));
    } else if (name == QStringLiteral("close")) {
        // What the window manager's close button asks for.
        view.close();
    } else if (name == QStringLiteral("trayAction")) {
        // A click on one entry of the icon's menu.
        const QString text = command.value(QStringLiteral("text")).toString();
        QAction* chosen = nullptr;
        if (tray && _window.trayIconShown() && tray->icon().contextMenu()) {
            for (QAction* action : tray->icon().contextMenu()->actions()) {
                // The search goes on after a match, so of two entries with the same text the later
                // one is triggered.
                if (action->text() == text) chosen = action;
            }
        }
        if (chosen) {
            chosen->trigger();
        } else {
            reply.insert(QStringLiteral("ok"), false);
        }
    } else if (name == QStringLiteral("resize")) {
        // A missing or non-numeric size reads as 0.
        view.resize(command.value(QStringLiteral("width")).toInt(), command.value(QStringLiteral("height")).toInt());
    } else if (name == QStringLiteral("trayDoubleClick")) {
        if (tray && _window.trayIconShown()) {
            // Emits the icon's own signal, so whatever is connected to it runs as for a real
            // double-click.
            Q_EMIT tray->icon().activated(QSystemTrayIcon::DoubleClick);
        } else {
            reply.insert(QStringLiteral("ok"), false);
        }
    } else {
        return std::nullopt;
    }
    return reply;
}

}  // namespace quorix::host
