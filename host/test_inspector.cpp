#include "test_inspector.h"

#include "main_window.h"
#include "test_inspector_items.h"
#include "vpn/channel.h"
#include "window_theme.h"

#include <QAction>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequence>
#include <QLocalSocket>
#include <QPointer>
#include <QQuickItem>
#include <QRect>
// Input goes the way the platform's does (QGuiApplication's event
// processing, shortcuts and double-click detection included), by the
// functions QtTest itself uses.
#include <QtTest/qtestkeyboard.h>
#include <QtTest/qtestmouse.h>

namespace quorix::host {
namespace {

// Requests are one JSON object per line; nothing legitimate is longer.
constexpr qsizetype kMaxRequestBytes = 64 * 1024;
constexpr int kDefaultWaitMs = 5000;
constexpr int kLongestWaitMs = 10 * 60 * 1000;
constexpr int kWaitPollMs = 25;

void Send(QLocalSocket& socket, const QJsonObject& reply) {
    socket.write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
    // Out before a command that ends the program ends the event loop.
    socket.flush();
}

QJsonObject Failure(const QString& error) {
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
}

QJsonObject Succeeded(QJsonObject reply) {
    reply.insert(QStringLiteral("ok"), true);
    return reply;
}

// Why a user could not touch the item, or nothing when they could.
std::optional<QString> Untouchable(const inspector::FoundItem& found, const QString& name) {
    if (!found) return QStringLiteral("no item named '%1'").arg(name);
    if (!found.visible) return QStringLiteral("'%1' is not visible").arg(name);
    if (!found.enabled) return QStringLiteral("'%1' is disabled").arg(name);
    return std::nullopt;
}

// "Return", "Escape", "Tab", "Shift+Tab", "Ctrl+A", ... as one key with its
// modifiers; the long names of a few keys stand beside Qt's short ones.
std::optional<QKeyCombination> ParseKey(QString name) {
    static const QHash<QString, QString> kLongNames{
        {QStringLiteral("Escape"), QStringLiteral("Esc")},      {QStringLiteral("Delete"), QStringLiteral("Del")},
        {QStringLiteral("Insert"), QStringLiteral("Ins")},      {QStringLiteral("PageUp"), QStringLiteral("PgUp")},
        {QStringLiteral("PageDown"), QStringLiteral("PgDown")},
    };
    const qsizetype plus = name.lastIndexOf(QLatin1Char('+'), name.size() - 2);
    const QString key = name.mid(plus + 1);
    name = name.left(plus + 1) + kLongNames.value(key, key);
    const QKeySequence sequence = QKeySequence::fromString(name, QKeySequence::PortableText);
    if (sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown) return std::nullopt;
    return sequence[0];
}

// One character as the keyboard sends it: the key (Qt names a printable key
// by its upper-case character) and the text it produces.
void TypeCharacter(QWindow& window, char32_t character) {
    if (character == U'\n') {
        QTest::keyClick(&window, Qt::Key_Return);
        return;
    }
    if (character == U'\t') {
        QTest::keyClick(&window, Qt::Key_Tab);
        return;
    }
    const auto key = static_cast<Qt::Key>(QChar::toUpper(character));
    const Qt::KeyboardModifiers modifiers = QChar::isUpper(character) ? Qt::ShiftModifier : Qt::NoModifier;
    QTest::sendKeyEvent(QTest::Click, &window, key, QString::fromUcs4(&character, 1), modifiers);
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
    return QStringLiteral("windowed");
}

}  // namespace

TestInspector* TestInspector::startFromEnvironment(MainWindow& window) {
    const QString path = qEnvironmentVariable("QUORIX_TEST_INSPECTOR_SOCKET");
    if (path.isEmpty()) return nullptr;
    auto* inspector = new TestInspector(window);
    QLocalServer::removeServer(path);
    inspector->_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!inspector->_server.listen(path)) {
        delete inspector;
        return nullptr;
    }
    return inspector;
}

vpn::WindowsVpnManagerOptions TestInspector::vpnOptionsFromEnvironment() {
    vpn::WindowsVpnManagerOptions options;
    const QString launcher = qEnvironmentVariable("QUORIX_TEST_VPN_LAUNCHER");
    if (!launcher.isEmpty()) options.elevation.launcher = launcher.toStdString();
    return options;
}

TestInspector::TestInspector(MainWindow& window) : QObject(&window), _window(window) {
    _waitPoll.setInterval(kWaitPollMs);
    connect(&_waitPoll, &QTimer::timeout, this, &TestInspector::pollWaits);
    connect(&_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = _server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QObject::destroyed, this, [this, socket] { _waits.remove(socket); });
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { serve(socket); });
        }
    });
}

TestInspector::~TestInspector() {
    // The connections are the server's children and go with it, after
    // _waits (declared later) is gone; their handlers must not reach it then.
    for (QLocalSocket* socket : _server.findChildren<QLocalSocket*>()) socket->disconnect(this);
}

void TestInspector::serve(QLocalSocket* socket) {
    // A click or a key processes events; requests arriving meanwhile are
    // this loop's, after the one it is answering.
    if (_serving.contains(socket)) return;
    _serving.insert(socket);
    while (!_waits.contains(socket) && socket->canReadLine()) {
        const QJsonObject command = QJsonDocument::fromJson(socket->readLine().trimmed()).object();
        if (command.value(QStringLiteral("command")).toString() != QStringLiteral("wait")) {
            Send(*socket, answer(command));
            continue;
        }
        // Until the item is visible (or hidden or gone with "visible":
        // false), and enabled or disabled, and showing the text, as far as
        // asked; answered later from the event loop.
        Wait wait;
        wait.name = command.value(QStringLiteral("name")).toString();
        wait.deadline.setRemainingTime(
            std::clamp(command.value(QStringLiteral("timeoutMs")).toInt(kDefaultWaitMs), 0, kLongestWaitMs));
        const QJsonValue visible = command.value(QStringLiteral("visible"));
        const QJsonValue enabled = command.value(QStringLiteral("enabled"));
        const QJsonValue text = command.value(QStringLiteral("text"));
        if (visible.isBool()) wait.visible = visible.toBool();
        if (enabled.isBool()) wait.enabled = enabled.toBool();
        if (text.isString()) wait.text = text.toString();
        if (std::optional<QJsonObject> reply = settle(wait)) {
            Send(*socket, *reply);
        } else {
            _waits.insert(socket, std::move(wait));
            _waitPoll.start();
        }
    }
    _serving.remove(socket);
    // Only an unfinished line this long is no request; complete ones wait
    // their turn behind a wait.
    if (!socket->canReadLine() && socket->bytesAvailable() > kMaxRequestBytes) socket->abort();
}

std::optional<QJsonObject> TestInspector::settle(Wait& wait) {
    const QJsonObject found = inspector::Describe(inspector::FindItem(_window.engine()->view(), wait.name));
    const bool visible = found.value(QStringLiteral("visible")).toBool();
    const bool visibleAsWanted = visible == wait.visible.value_or(true);
    const bool exists = found.value(QStringLiteral("found")).toBool();
    const bool enabledAsWanted =
        !wait.enabled || (exists && found.value(QStringLiteral("enabled")).toBool() == *wait.enabled);
    const bool textAsWanted = !wait.text || (exists && found.value(QStringLiteral("text")).toString() == *wait.text);
    // Still: as at the last look. The first look cannot tell; the last one
    // takes a match that is still moving rather than none.
    const bool still = !visible || found == wait.lastSeen || wait.deadline.hasExpired();
    wait.lastSeen = found;
    if (visibleAsWanted && enabledAsWanted && textAsWanted && still) return Succeeded(found);
    if (!wait.deadline.hasExpired()) return std::nullopt;
    QStringList wanted;
    wanted << (wait.visible.value_or(true) ? QStringLiteral("visible") : QStringLiteral("not visible"));
    if (wait.enabled) wanted << (*wait.enabled ? QStringLiteral("enabled") : QStringLiteral("disabled"));
    if (wait.text) wanted << QStringLiteral("text '%1'").arg(*wait.text);
    QJsonObject reply = found;
    reply.insert(QStringLiteral("ok"), false);
    reply.insert(QStringLiteral("error"),
                 QStringLiteral("timed out waiting for '%1' (%2)").arg(wait.name, wanted.join(QStringLiteral(", "))));
    return reply;
}

void TestInspector::pollWaits() {
    QList<QPointer<QLocalSocket>> settled;
    for (auto it = _waits.begin(); it != _waits.end(); ++it) {
        if (std::optional<QJsonObject> reply = settle(it.value())) {
            Send(*it.key(), *reply);
            settled.append(it.key());
        }
    }
    for (QLocalSocket* socket : settled) _waits.remove(socket);
    // The requests that came in behind the waits.
    for (const QPointer<QLocalSocket>& socket : settled) {
        if (socket) serve(socket);
    }
    if (_waits.isEmpty()) _waitPoll.stop();
}

QJsonObject TestInspector::answer(const QJsonObject& command) {
    const QString name = command.value(QStringLiteral("command")).toString();
    QJsonObject reply{{QStringLiteral("ok"), true}};
    QQuickView& view = _window.engine()->view();
    const QString itemName = command.value(QStringLiteral("name")).toString();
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
                if (action->text() == text) chosen = action;
            }
        }
        if (chosen) {
            chosen->trigger();
        } else {
            reply.insert(QStringLiteral("ok"), false);
        }
    } else if (name == QStringLiteral("resize")) {
        view.resize(command.value(QStringLiteral("width")).toInt(), command.value(QStringLiteral("height")).toInt());
    } else if (name == QStringLiteral("screenshot")) {
        // The view as drawn now, written where the caller says (dev builds only).
        const QString path = command.value(QStringLiteral("path")).toString();
        reply.insert(QStringLiteral("ok"), !path.isEmpty() && view.grabWindow().save(path, "PNG"));
    } else if (name == QStringLiteral("trayDoubleClick")) {
        if (tray && _window.trayIconShown()) {
            Q_EMIT tray->icon().activated(QSystemTrayIcon::DoubleClick);
        } else {
            reply.insert(QStringLiteral("ok"), false);
        }
    } else if (name == QStringLiteral("texts")) {
        reply.insert(QStringLiteral("texts"), QJsonArray::fromStringList(inspector::ShownTexts(view)));
    } else if (name == QStringLiteral("find")) {
        return Succeeded(inspector::Describe(inspector::FindItem(view, itemName)));
    } else if (name == QStringLiteral("property")) {
        const inspector::FoundItem found = inspector::FindItem(view, itemName);
        if (!found) return Failure(QStringLiteral("no item named '%1'").arg(itemName));
        const QString property = command.value(QStringLiteral("property")).toString();
        const std::optional<QJsonValue> value = inspector::ReadProperty(*found.object, property);
        if (!value) return Failure(QStringLiteral("'%1' has no property '%2'").arg(itemName, property));
        reply.insert(QStringLiteral("value"), *value);
    } else if (name == QStringLiteral("click")) {
        // A left click at the item's centre, scrolled into view first.
        const inspector::FoundItem found = inspector::FindItem(view, itemName);
        if (std::optional<QString> why = Untouchable(found, itemName)) return Failure(*why);
        const QPoint at = inspector::BringIntoView(*found.item).toPoint();
        if (found.item->width() <= 0 || found.item->height() <= 0) {
            return Failure(QStringLiteral("'%1' has no size").arg(itemName));
        }
        if (!QRect(QPoint(), view.size()).contains(at)) {
            return Failure(
                QStringLiteral("'%1' is outside the window (centre at %2,%3)").arg(itemName).arg(at.x()).arg(at.y()));
        }
        QTest::mouseMove(&view, at);
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, at);
        reply.insert(QStringLiteral("x"), at.x());
        reply.insert(QStringLiteral("y"), at.y());
    } else if (name == QStringLiteral("type")) {
        // Focus, then one key after the other, as typed on a keyboard.
        const inspector::FoundItem found = inspector::FindItem(view, itemName);
        if (std::optional<QString> why = Untouchable(found, itemName)) return Failure(*why);
        found.item->forceActiveFocus(Qt::OtherFocusReason);
        if (!found.item->hasActiveFocus()) return Failure(QStringLiteral("'%1' takes no keyboard focus").arg(itemName));
        for (char32_t character : command.value(QStringLiteral("text")).toString().toUcs4()) {
            TypeCharacter(view, character);
        }
        reply = Succeeded(inspector::Describe(found));
    } else if (name == QStringLiteral("key")) {
        const QString key = command.value(QStringLiteral("key")).toString();
        const std::optional<QKeyCombination> combination = ParseKey(key);
        if (!combination) return Failure(QStringLiteral("unknown key '%1'").arg(key));
        QTest::keyClick(&view, combination->key(), combination->keyboardModifiers());
    } else {
        reply.insert(QStringLiteral("ok"), false);
        reply.insert(QStringLiteral("error"), QStringLiteral("unknown command '%1'").arg(name));
    }
    return reply;
}

}  // namespace quorix::host
