// The program's only window: hosts the engine's view with the application
// library, owns the VPN session manager with its channels and the verified
// link channels, and keeps the VPN running in the notification area when
// the window is closed while connected.
#pragma once

#include "app_link_channel.h"
#include "desktop_channel.h"
#include "toolkit/engine.h"
#include "tray_icon.h"
#include "vpn/channel.h"
#include "vpn/session_manager.h"

#include <QObject>
#include <QPoint>
#include <QSize>

#include <memory>
#include <string>

namespace quorix::host {

class DesktopNotifications;
class SystemEvents;

class MainWindow : public QObject, private DesktopShell {
    Q_OBJECT
public:
    // `startHidden`: started with the session, the window waits in the
    // notification area (minimised where there is none) until asked for.
    MainWindow(toolkit::StartData startData, std::string initialLink,
               vpn::WindowsVpnManagerOptions vpnOptions = {}, bool startHidden = false);
    ~MainWindow() override;

    // Creates the engine and runs the application. The window becomes
    // visible only after its first frame is drawn. False when the engine
    // or the application could not be started.
    bool create(const QString& title, QPoint origin, QSize size);

    // A verified link handed over by a second start: to the application,
    // and the window comes to the front.
    void deliverLink(std::string link);
    // Shows the window again (from the tray, minimised or behind others)
    // and removes the tray icon.
    void restore();

    toolkit::Engine* engine() { return _engine.get(); }
    std::string pendingLink() const { return _appLinks ? _appLinks->pendingLink() : _initialLink; }
    bool trayIconShown() const { return _trayIconShown; }
    // None until the window was first closed to the notification area.
    TrayIcon* trayIcon() { return _tray.get(); }
    WindowsVpnState vpnState() const;

Q_SIGNALS:
    // Emitted once, when the window has been shown with its first frame.
    void firstFrameShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // DesktopShell, for the application's desktop channel.
    bool launchAtStartup() override;
    bool setLaunchAtStartup(bool enabled) override;
    bool showNotification(const std::string& title, const std::string& body) override;
    void setKeepInBackground(bool keep) override;

    void createDesktopServices();
    // Wake-ups and new networks, passed on to the application. Once.
    void watchSystemEvents();
    // The tray icon's tooltip for the VPN state now.
    void updateTrayToolTip();
    void createVpnService();
    void destroyVpnService();
    void onVpnStateChanged();
    // Close while connected: out of the way, the VPN stays up; to the
    // notification area, or minimised where there is none. False where
    // neither can be done.
    bool closeToBackground();
    // A start with the session: the tray icon, or minimised where there is
    // no notification area. False where neither can be done.
    bool startInBackground();
    // The tray icon, made on first use.
    TrayIcon& trayIconCreated();
    void removeTrayIcon();
    void disconnectFromTray();
    void exitFromTray();

    toolkit::StartData _startData;
    std::string _initialLink;
    vpn::WindowsVpnManagerOptions _vpnOptions;
    std::unique_ptr<toolkit::Engine> _engine;
    std::unique_ptr<AppLinkChannel> _appLinks;
    std::unique_ptr<vpn::WindowsVpnManager> _vpnManager;
    std::unique_ptr<vpn::EmbeddedVpnChannel> _vpnChannel;
    std::unique_ptr<TrayIcon> _tray;
    std::unique_ptr<DesktopChannel> _desktop;
    std::unique_ptr<DesktopNotifications> _notifications;
    std::unique_ptr<SystemEvents> _systemEvents;
    bool _startHidden = false;
    // The application is bringing a dropped VPN back: a drop does not bring
    // the window back meanwhile.
    bool _keepInBackground = false;
    // The state last sent on, to see the VPN leave "connected".
    WindowsVpnState _lastVpnState = WindowsVpnState::disconnected;
    bool _trayIconShown = false;
    // Closed while connected, or started with the session (hidden to the
    // tray, or minimised where there is none): comes back by itself when
    // the VPN leaves "connected", unless the application is reconnecting.
    bool _closedToBackground = false;
};

}  // namespace quorix::host
