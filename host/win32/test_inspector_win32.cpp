#include "test_inspector_win32.h"

#include "main_window_win32.h"
#include "wide_text.h"

#include "host/test_inspector_items.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPointer>
#include <QPointingDevice>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRect>
#include <QSaveFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace quorix::host::win32 {
namespace {

// Requests are one JSON object per line; nothing legitimate is longer.
constexpr qsizetype kMaxRequestBytes = 64 * 1024;
constexpr int kDefaultWaitMs = 5000;
constexpr int kLongestWaitMs = 10 * 60 * 1000;
constexpr int kWaitPollMs = 25;
// A token shorter than this is no protection; the inspector then stays off.
constexpr qsizetype kShortestToken = 16;

QJsonObject Failure(const QString& error) {
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
}

QJsonObject Succeeded(QJsonObject reply) {
    reply.insert(QStringLiteral("ok"), true);
    return reply;
}

// Compares every byte whatever the first difference, so the answer's timing
// says nothing about how much of a guess was right.
bool SameToken(const QByteArray& given, const QByteArray& expected) {
    if (given.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < given.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return difference == 0;
}

// The Qt Quick view: the one QQuickWindow of the program, restyled as the
// main window's child by the view controller; null before it exists.
QQuickWindow* View() {
    for (QWindow* window : QGuiApplication::allWindows()) {
        if (auto* view = qobject_cast<QQuickWindow*>(window)) return view;
    }
    return nullptr;
}

// The native main window around the view.
HWND MainWindowOf(QQuickWindow& view) {
    return ::GetAncestor(reinterpret_cast<HWND>(view.winId()), GA_ROOT);
}

// NIM_MODIFY without flags changes nothing and fails when there is no icon.
bool TrayIconShown(HWND window) {
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof(icon);
    icon.hWnd = window;
    icon.uID = kTrayIconId;
    return ::Shell_NotifyIconW(NIM_MODIFY, &icon) != FALSE;
}

QString VisibilityName(HWND window) {
    if (!::IsWindowVisible(window)) return QStringLiteral("hidden");
    if (::IsIconic(window)) return QStringLiteral("minimized");
    if (::IsZoomed(window)) return QStringLiteral("maximized");
    return QStringLiteral("windowed");
}

QString WindowTitle(HWND window) {
    std::wstring title(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    title.resize(static_cast<std::size_t>(::GetWindowTextW(window, title.data(), static_cast<int>(title.size()))));
    return QString::fromStdWString(title);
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

// Input goes to the view as Qt's own event delivery hands it on: the view
// passes mouse events to the item under the pointer and keys to the item
// with active focus, exactly as for the platform's input. (Qt for Windows
// has no QtTest; QtTest's functions add only the application-wide
// shortcut map and double-click detection, which the screens do not use.)
void SendMouse(QQuickWindow& view, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, view.mapToGlobal(at), button, buttons, Qt::NoModifier,
                      QPointingDevice::primaryPointingDevice());
    QGuiApplication::sendEvent(&view, &event);
}

void Click(QQuickWindow& view, QPointF at) {
    SendMouse(view, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    SendMouse(view, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    SendMouse(view, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

void SendKey(QQuickWindow& view, Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QGuiApplication::sendEvent(&view, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QGuiApplication::sendEvent(&view, &release);
}

// One character as the keyboard sends it: the key (Qt names a printable key
// by its upper-case character) and the text it produces.
void TypeCharacter(QQuickWindow& view, char32_t character) {
    if (character == U'\n') return SendKey(view, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    if (character == U'\t') return SendKey(view, Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
    const auto key = static_cast<Qt::Key>(QChar::toUpper(character));
    const Qt::KeyboardModifiers modifiers = QChar::isUpper(character) ? Qt::ShiftModifier : Qt::NoModifier;
    SendKey(view, key, modifiers, QString::fromUcs4(&character, 1));
}

class Inspector {
public:
    explicit Inspector(QByteArray token) : _token(std::move(token)) {
        _waitPoll.setInterval(kWaitPollMs);
        QObject::connect(&_waitPoll, &QTimer::timeout, [this] { pollWaits(); });
        QObject::connect(&_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QObject::destroyed, &_server, [this, socket] {
                    _waits.remove(socket);
                    _trusted.remove(socket);
                });
                QObject::connect(socket, &QTcpSocket::readyRead, &_server, [this, socket] { serve(socket); });
            }
        });
    }

    ~Inspector() {
        // The connections are the server's children and go with it; their
        // handlers must not reach this object's containers then.
        for (QTcpSocket* socket : _server.findChildren<QTcpSocket*>()) socket->disconnect();
    }

    bool listen(const QString& portFile) {
        if (!_server.listen(QHostAddress::LocalHost, 0)) return false;
        // Written whole or not at all: the driver reads the file as soon as
        // it appears.
        QSaveFile file(portFile);
        if (!file.open(QIODevice::WriteOnly)) return false;
        file.write(QByteArray::number(_server.serverPort()) + '\n');
        return file.commit();
    }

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

    static void Send(QTcpSocket& socket, const QJsonObject& reply) {
        socket.write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
        // Out before a command that ends the program ends the event loop.
        socket.flush();
    }

    void serve(QTcpSocket* socket) {
        // A click or a key processes events; requests arriving meanwhile are
        // this loop's, after the one it is answering.
        if (_serving.contains(socket)) return;
        _serving.insert(socket);
        while (!_waits.contains(socket) && socket->canReadLine()) {
            const QJsonObject command = QJsonDocument::fromJson(socket->readLine().trimmed()).object();
            if (!_trusted.contains(socket)) {
                // The first request proves the caller was given the token;
                // without it the connection ends unanswered otherwise.
                if (!SameToken(command.value(QStringLiteral("token")).toString().toUtf8(), _token)) {
                    Send(*socket, Failure(QStringLiteral("the first request must carry the inspector's token")));
                    _serving.remove(socket);
                    socket->disconnectFromHost();
                    return;
                }
                _trusted.insert(socket);
            }
            if (command.value(QStringLiteral("command")).toString() != QStringLiteral("wait")) {
                Send(*socket, answer(command));
                continue;
            }
            // Until the item is visible (or hidden or gone with "visible":
            // false), and enabled or disabled, and showing the text, as far
            // as asked; answered later from the event loop.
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

    static std::optional<QJsonObject> settle(Wait& wait) {
        QQuickWindow* view = View();
        const QJsonObject found =
            view ? inspector::Describe(inspector::FindItem(*view, wait.name)) : QJsonObject{{QStringLiteral("found"), false}};
        const bool visible = found.value(QStringLiteral("visible")).toBool();
        const bool visibleAsWanted = visible == wait.visible.value_or(true);
        const bool exists = found.value(QStringLiteral("found")).toBool();
        const bool enabledAsWanted =
            !wait.enabled || (exists && found.value(QStringLiteral("enabled")).toBool() == *wait.enabled);
        const bool textAsWanted =
            !wait.text || (exists && found.value(QStringLiteral("text")).toString() == *wait.text);
        // Still: as at the last look. The first look cannot tell; the last
        // one takes a match that is still moving rather than none.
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
        reply.insert(QStringLiteral("error"), QStringLiteral("timed out waiting for '%1' (%2)")
                                                  .arg(wait.name, wanted.join(QStringLiteral(", "))));
        return reply;
    }

    void pollWaits() {
        QList<QPointer<QTcpSocket>> settled;
        for (auto it = _waits.begin(); it != _waits.end(); ++it) {
            if (std::optional<QJsonObject> reply = settle(it.value())) {
                Send(*it.key(), *reply);
                settled.append(it.key());
            }
        }
        for (QTcpSocket* socket : settled) _waits.remove(socket);
        // The requests that came in behind the waits.
        for (const QPointer<QTcpSocket>& socket : settled) {
            if (socket) serve(socket);
        }
        if (_waits.isEmpty()) _waitPoll.stop();
    }

    static QJsonObject answer(const QJsonObject& command) {
        const QString name = command.value(QStringLiteral("command")).toString();
        // The first request may be nothing but the token.
        if (name == QStringLiteral("hello")) return Succeeded({});
        QQuickWindow* viewPointer = View();
        if (!viewPointer) return Failure(QStringLiteral("the view does not exist yet"));
        QQuickWindow& view = *viewPointer;
        const HWND window = MainWindowOf(view);
        const QString itemName = command.value(QStringLiteral("name")).toString();
        QJsonObject reply{{QStringLiteral("ok"), true}};

        if (name == QStringLiteral("state")) {
            RECT client{};
            ::GetClientRect(window, &client);
            reply.insert(QStringLiteral("visibility"), VisibilityName(window));
            reply.insert(QStringLiteral("exposed"), view.isExposed());
            reply.insert(QStringLiteral("title"), WindowTitle(window));
            reply.insert(QStringLiteral("windowId"), QString::number(reinterpret_cast<quintptr>(window)));
            reply.insert(QStringLiteral("width"), view.width());
            reply.insert(QStringLiteral("height"), view.height());
            reply.insert(QStringLiteral("clientWidth"), static_cast<int>(client.right - client.left));
            reply.insert(QStringLiteral("clientHeight"), static_cast<int>(client.bottom - client.top));
            reply.insert(QStringLiteral("devicePixelRatio"), view.devicePixelRatio());
            reply.insert(QStringLiteral("trayIconShown"), TrayIconShown(window));
        } else if (name == QStringLiteral("close")) {
            // What the title bar's close button sends.
            ::PostMessageW(window, WM_CLOSE, 0, 0);
        } else if (name == QStringLiteral("trayAction")) {
            // A choice in the icon's menu: the menu hands its command to the
            // window as WM_COMMAND does.
            static const QHash<QString, UINT> kEntries{
                {QStringLiteral("Открыть Quorix"), kTrayOpenCommand},
                {QStringLiteral("Отключить VPN"), kTrayDisconnectCommand},
                {QStringLiteral("Выйти"), kTrayExitCommand},
            };
            const QString text = command.value(QStringLiteral("text")).toString();
            if (!kEntries.contains(text) || !TrayIconShown(window)) {
                return Failure(QStringLiteral("no tray entry '%1'").arg(text));
            }
            ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(kEntries.value(text), 0), 0);
        } else if (name == QStringLiteral("trayDoubleClick")) {
            if (!TrayIconShown(window)) return Failure(QStringLiteral("no tray icon"));
            ::PostMessageW(window, kTrayIconMessage, kTrayIconId, WM_LBUTTONDBLCLK);
        } else if (name == QStringLiteral("resize")) {
            // The outer size for the asked client size; the view follows.
            RECT frame{0, 0, command.value(QStringLiteral("width")).toInt(), command.value(QStringLiteral("height")).toInt()};
            ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                                 static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_EXSTYLE)));
            ::SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                           SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        } else if (name == QStringLiteral("screenshot")) {
            // The view as drawn now, written where the caller says.
            const QString path = command.value(QStringLiteral("path")).toString();
            reply.insert(QStringLiteral("ok"), !path.isEmpty() && view.grabWindow().save(path, "PNG"));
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
            const QPointF at = inspector::BringIntoView(*found.item);
            if (found.item->width() <= 0 || found.item->height() <= 0) {
                return Failure(QStringLiteral("'%1' has no size").arg(itemName));
            }
            if (!QRectF(QPointF(), view.size()).contains(at)) {
                return Failure(QStringLiteral("'%1' is outside the window (centre at %2,%3)")
                                   .arg(itemName)
                                   .arg(at.x())
                                   .arg(at.y()));
            }
            Click(view, at.toPoint());
            reply.insert(QStringLiteral("x"), at.toPoint().x());
            reply.insert(QStringLiteral("y"), at.toPoint().y());
        } else if (name == QStringLiteral("type")) {
            // Focus, then one key after the other, as typed on a keyboard.
            const inspector::FoundItem found = inspector::FindItem(view, itemName);
            if (std::optional<QString> why = Untouchable(found, itemName)) return Failure(*why);
            found.item->forceActiveFocus(Qt::OtherFocusReason);
            if (!found.item->hasActiveFocus()) {
                return Failure(QStringLiteral("'%1' takes no keyboard focus").arg(itemName));
            }
            for (char32_t character : command.value(QStringLiteral("text")).toString().toUcs4()) {
                TypeCharacter(view, character);
            }
            reply = Succeeded(inspector::Describe(found));
        } else if (name == QStringLiteral("key")) {
            const QString key = command.value(QStringLiteral("key")).toString();
            const std::optional<QKeyCombination> combination = ParseKey(key);
            if (!combination) return Failure(QStringLiteral("unknown key '%1'").arg(key));
            SendKey(view, combination->key(), combination->keyboardModifiers());
        } else {
            return Failure(QStringLiteral("unknown command '%1'").arg(name));
        }
        return reply;
    }

    QByteArray _token;
    QTcpServer _server;
    QHash<QTcpSocket*, Wait> _waits;
    QSet<QTcpSocket*> _serving;
    QSet<QTcpSocket*> _trusted;
    QTimer _waitPoll;
};

}  // namespace

std::shared_ptr<void> StartTestInspector() {
    const QString portFile = qEnvironmentVariable("QUORIX_TEST_INSPECTOR_PORT_FILE");
    const QByteArray token = qgetenv("QUORIX_TEST_INSPECTOR_TOKEN");
    if (portFile.isEmpty() || token.size() < kShortestToken) return nullptr;
    auto inspector = std::make_shared<Inspector>(token);
    if (!inspector->listen(portFile)) return nullptr;
    return inspector;
}

}  // namespace quorix::host::win32
