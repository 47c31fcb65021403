// The program's only window on Windows: hosts the UI toolkit's view with
// the application library, registers the plug-ins and the program's
// channels (verified links, embedded VPN), owns the VPN session manager,
// keeps the VPN running behind a tray icon when closed while connected, and
// takes links handed over by a second start of the program.
#pragma once

#include "view_controller.h"
#include "win32_window.h"

#include "host/app_link_channel.h"
#include "host/desktop_channel.h"
#include "host/vpn/channel.h"
#include "host/vpn/session_manager.h"

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorix::host::win32 {

// Posted by the VPN manager's state callback (from any thread); the state
// itself is read on the UI thread when the message arrives.
inline constexpr UINT kVpnStateChangedMessage = WM_APP + 0x231;
// The tray icon's callback message.
inline constexpr UINT kTrayIconMessage = WM_APP + 0x232;
// Posted by the route change notification (from a thread of the system's).
inline constexpr UINT kRouteChangedMessage = WM_APP + 0x233;

// Tray menu commands.
inline constexpr UINT kTrayOpenCommand = 8961;
inline constexpr UINT kTrayDisconnectCommand = 8962;
inline constexpr UINT kTrayExitCommand = 8963;

// The tag of a link handed over in WM_COPYDATA: "QUOR" as a little-endian
// 32-bit number.
inline constexpr ULONG_PTR kLinkCopyDataTag = 0x51554F52;

inline constexpr UINT kTrayIconId = 1;
// The window is revealed with its first frame, or after this long without one.
inline constexpr UINT_PTR kRevealTimerId = 1;
inline constexpr UINT kRevealFallbackMs = 3000;
// Route changes come in bursts as a network comes up: told once settled.
inline constexpr UINT_PTR kRouteSettleTimerId = 2;
inline constexpr UINT kRouteSettleMs = 1500;

// What the main window is made of besides its start data: the view, the
// plug-ins and how the VPN manager finds and waits for its helper.
struct MainWindowParts {
    ViewControllerFactory createViewController;
    std::vector<PluginRegistration> plugins;
    vpn::WindowsVpnManagerOptions vpnOptions;
    // Started with the session ("--minimized"): the window waits in the
    // notification area (minimised where the icon cannot be added).
    bool startHidden = false;
};

class MainWindow : public Win32Window, private DesktopShell {
public:
    // `initialLink` (UTF-8, may be empty) waits for the application.
    MainWindow(StartData startData, std::string initialLink, MainWindowParts parts);
    ~MainWindow() override;

    // Shows the window again from the tray or from behind other windows;
    // the tray icon goes away.
    void Restore();
    void RemoveTrayIcon();
    // A verified link handed over: to the application now if it listens,
    // else kept until it asks.
    void DeliverLink(std::string link);
    // Sends the VPN state that is current now to the application's listener.
    void SendVpnState();

    bool trayIconShown() const { return _trayIconShown; }
    // False until the window was revealed on the screen (with its first
    // frame, or by the fallback).
    bool revealed() const { return _revealed; }
    WindowsVpnState vpnState() const;
    // Null before creation and after destruction.
    ViewController* viewController() { return _viewController.get(); }
    const AppLinkChannel* appLinks() const { return _appLinks.get(); }

protected:
    LRESULT MessageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept override;
    bool OnCreate() override;
    void OnDestroy() override;

private:
    // DesktopShell, for the application's desktop channel.
    bool launchAtStartup() override;
    bool setLaunchAtStartup(bool enabled) override;
    bool showNotification(const std::string& title, const std::string& body) override;
    void setKeepInBackground(bool keep) override;

    // Adds the tray icon unless it is there; whether it is there now.
    bool AddTrayIcon(HWND window);
    // The tooltip for the VPN state now.
    std::string TrayToolTip() const;
    void UpdateTrayToolTip();
    void OnVpnStateChanged();
    void WatchRouteChanges();
    // Takes the cloak off: from now on the window is seen.
    void Reveal();
    void HideToTray(HWND window);
    void OnCopyData(const COPYDATASTRUCT* data);
    void ShowTrayMenu(HWND window);
    void RunTrayCommand(UINT command);
    void Disconnect();

    StartData _startData;
    std::string _initialLink;
    MainWindowParts _parts;
    std::unique_ptr<ViewController> _viewController;
    std::unique_ptr<AppLinkChannel> _appLinks;
    std::unique_ptr<vpn::WindowsVpnManager> _vpnManager;
    std::unique_ptr<vpn::EmbeddedVpnChannel> _vpnChannel;
    std::unique_ptr<DesktopChannel> _desktop;
    // The system's route change notification; null when not registered.
    HANDLE _routeNotification = nullptr;
    // The application is bringing a dropped VPN back: a drop does not bring
    // the window back meanwhile.
    bool _keepInBackground = false;
    // The state last sent on, to see the VPN leave "connected".
    WindowsVpnState _lastVpnState = WindowsVpnState::disconnected;
    // The icon was added only to carry a notification's balloon while the
    // window was in sight; it goes when the window is next activated.
    bool _trayIconForBalloon = false;
    // Where the manager's worker posts state changes: the window while it
    // exists, none once it is being destroyed.
    std::atomic<HWND> _stateMessageTarget{nullptr};
    bool _trayIconShown = false;
    bool _revealed = false;
    // Hidden by a close while connected or started with the session (with
    // or without a tray icon: adding it can fail); the window comes back
    // when the VPN leaves "connected", unless the application reconnects.
    bool _hiddenInTray = false;
    // The window the icon was added for; the icon is named by it and its id.
    HWND _trayIconOwner = nullptr;
};

}  // namespace quorix::host::win32
