#include "test_inspector_win32.h"

#include "main_window_win32.h"
#include "wide_text.h"

#include "host/test_inspector_requests.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QQuickWindow>
#include <QSaveFile>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>

#include <windows.h>
#include <shellapi.h>

#include <optional>
#include <utility>

namespace quorix::host::win32 {
namespace {

// A token shorter than this is no protection; the inspector then stays off.
constexpr qsizetype kShortestToken = 16;

using inspector::Failure;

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

void Click(QQuickWindow& view, QPoint at) {
    SendMouse(view, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    SendMouse(view, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    SendMouse(view, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

void SendKey(QQuickWindow& view, Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QGuiApplication::sendEvent(&view, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QGuiApplication::sendEvent(&view, &release);
}

// The commands about the native window and its notification-area icon;
// nothing for the others.
std::optional<QJsonObject> AnswerAboutWindow(const QString& name, const QJsonObject& command) {
    // The first request may be nothing but the token.
    if (name == QStringLiteral("hello")) return inspector::Succeeded({});
    static const QSet<QString> kWindowCommands{QStringLiteral("state"), QStringLiteral("close"),
                                               QStringLiteral("trayAction"), QStringLiteral("trayDoubleClick"),
                                               QStringLiteral("resize")};
    if (!kWindowCommands.contains(name)) return std::nullopt;
    QQuickWindow* view = View();
    if (!view) return Failure(QStringLiteral("the view does not exist yet"));
    const HWND window = MainWindowOf(*view);
    QJsonObject reply{{QStringLiteral("ok"), true}};

    if (name == QStringLiteral("state")) {
        RECT client{};
        ::GetClientRect(window, &client);
        reply.insert(QStringLiteral("visibility"), VisibilityName(window));
        reply.insert(QStringLiteral("exposed"), view->isExposed());
        reply.insert(QStringLiteral("title"), WindowTitle(window));
        reply.insert(QStringLiteral("windowId"), QString::number(reinterpret_cast<quintptr>(window)));
        reply.insert(QStringLiteral("width"), view->width());
        reply.insert(QStringLiteral("height"), view->height());
        reply.insert(QStringLiteral("clientWidth"), static_cast<int>(client.right - client.left));
        reply.insert(QStringLiteral("clientHeight"), static_cast<int>(client.bottom - client.top));
        reply.insert(QStringLiteral("devicePixelRatio"), view->devicePixelRatio());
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
    }
    return reply;
}

class Inspector {
public:
    explicit Inspector(QByteArray token)
        : _requests({.view = View,
                     .input = {.click = Click, .key = SendKey},
                     .windowCommands = AnswerAboutWindow,
                     .token = std::move(token)}) {
        QObject::connect(&_server, &QTcpServer::newConnection, &_requests, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                _requests.serve(socket);
            }
        });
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
    inspector::RequestLoop _requests;
    // Declared last, so its connections go first.
    QTcpServer _server;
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
