// The notification-area icon shown while the window is closed with the VPN
// connected, or started with the session: its tooltip and menu, and the
// commands it gives back.
#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

namespace quorix::host {

inline constexpr const char* kTrayToolTip = "Quorix Vezuzi Vizidu — VPN подключён";
// Started with the session, or while the application brings a dropped VPN back.
inline constexpr const char* kTrayToolTipDisconnected = "Quorix Vezuzi Vizidu — VPN не подключён";
inline constexpr const char* kTrayToolTipReconnecting = "Quorix Vezuzi Vizidu — VPN переподключается…";
inline constexpr const char* kTrayOpenText = "Открыть Quorix";
inline constexpr const char* kTrayDisconnectText = "Отключить VPN";
inline constexpr const char* kTrayExitText = "Выйти";

class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    // Adds the icon unless it is there already; whether it is there now.
    bool show();
    void remove();
    bool isShown() const { return _icon.isVisible(); }

    QSystemTrayIcon& icon() { return _icon; }

Q_SIGNALS:
    void openRequested();
    void disconnectRequested();
    void exitRequested();

private:
    QMenu _menu;
    QSystemTrayIcon _icon;
};

}  // namespace quorix::host
