#include "main_window_win32.h"

#include "wide_text.h"

#include "host/launch_at_startup.h"
#include "host/vpn/os/paths.h"
#include "host/win32_command_line.h"

// Winsock's types first: the routing table's rows carry socket addresses.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <dwmapi.h>

#include <algorithm>
#include <cstring>

namespace quorix::host::win32 {
namespace {

constexpr std::string_view kTrayTooltip = "Quorix Vezuzi Vizidu — VPN подключён";
constexpr std::string_view kTrayTooltipDisconnected = "Quorix Vezuzi Vizidu — VPN не подключён";
constexpr std::string_view kTrayTooltipReconnecting = "Quorix Vezuzi Vizidu — VPN переподключается…";

// Copies UTF-8 text into a fixed UTF-16 field of NOTIFYICONDATAW, cut to fit.
template <std::size_t N>
void CopyToField(std::string_view text, wchar_t (&field)[N]) {
    const std::wstring wide = Utf8ToWide(std::string(text));
    const std::size_t length = std::min(wide.size(), N - 1);
    std::copy_n(wide.begin(), length, field);
    field[length] = L'\0';
}

// A default route (of either family) was added, removed or changed.
void CALLBACK OnRouteChange(PVOID context, PMIB_IPFORWARD_ROW2 row, MIB_NOTIFICATION_TYPE) {
    if (row != nullptr && row->DestinationPrefix.PrefixLength != 0) return;
    const auto* target = static_cast<std::atomic<HWND>*>(context);
    if (const HWND window = target->load()) ::PostMessageW(window, kRouteChangedMessage, 0, 0);
}
constexpr std::string_view kTrayOpenText = "Открыть Quorix";
constexpr std::string_view kTrayDisconnectText = "Отключить VPN";
constexpr std::string_view kTrayExitText = "Выйти";

// The text of a handed-over link: UTF-16 up to its terminating zero, never
// read past the bytes that arrived (a payload without a terminator ends with
// its last whole character). Empty when there is nothing to take.
std::string LinkFromCopyData(const COPYDATASTRUCT* data) {
    if (data == nullptr || data->dwData != kLinkCopyDataTag || data->lpData == nullptr || data->cbData <= 1) {
        return {};
    }
    const std::size_t units = data->cbData / sizeof(wchar_t);
    // The sender's buffer need not be aligned for wchar_t: copy it out.
    std::wstring text(units, L'\0');
    std::memcpy(text.data(), data->lpData, units * sizeof(wchar_t));
    text.resize(std::min(text.find(L'\0'), units));
    return WideToUtf8(text);
}

}  // namespace

MainWindow::MainWindow(StartData startData, std::string initialLink, MainWindowParts parts)
    : _startData(std::move(startData)), _initialLink(std::move(initialLink)), _parts(std::move(parts)) {}

MainWindow::~MainWindow() {
    // Here, not in the base destructor: OnDestroy must still be ours.
    Destroy();
}

WindowsVpnState MainWindow::vpnState() const {
    return _vpnManager ? _vpnManager->GetState() : WindowsVpnState::disconnected;
}

bool MainWindow::OnCreate() {
    if (!Win32Window::OnCreate()) return false;

    const RECT area = GetClientArea();
    if (_parts.createViewController) {
        _viewController = _parts.createViewController(area.right - area.left, area.bottom - area.top, _startData);
    }
    if (!_viewController || !_viewController->valid() || _viewController->viewWindow() == nullptr) {
        _viewController.reset();
        return false;
    }
    for (const auto& registerPlugin : _parts.plugins) registerPlugin(_viewController->registrar());

    _appLinks = std::make_unique<AppLinkChannel>(_viewController->messenger(), std::move(_initialLink));

    // The worker thread reports through a posted message only; the window
    // reads the state itself when the message arrives.
    _stateMessageTarget.store(GetHandle());
    _vpnManager = std::make_unique<vpn::WindowsVpnManager>(
        [this](WindowsVpnState) {
            if (const HWND target = _stateMessageTarget.load()) ::PostMessageW(target, kVpnStateChangedMessage, 0, 0);
        },
        _parts.vpnOptions);
    _vpnChannel = std::make_unique<vpn::EmbeddedVpnChannel>(_viewController->messenger(), *_vpnManager);
    _desktop = std::make_unique<DesktopChannel>(_viewController->messenger(), static_cast<DesktopShell&>(*this));
    WatchRouteChanges();

    SetChildContent(_viewController->viewWindow());
    const HWND window = GetHandle();
    if (_parts.startHidden) {
        // Started with the session: out of sight from the start. The view
        // of a hidden window draws no frame; the application starts all the
        // same, and the window is shown when the user asks for it.
        _hiddenInTray = true;
        if (AddTrayIcon(window)) return true;
        ::ShowWindow(window, SW_SHOWMINNOACTIVE);
        return true;
    }
    // The window appears only once there is a frame to show in it. A child
    // of a hidden window is never exposed, so it would never draw one: the
    // window is shown cloaked (the system treats it as shown, the
    // compositor keeps it off the screen) and revealed with the first
    // frame; should none come, after a short while all the same.
    const BOOL cloak = TRUE;
    ::DwmSetWindowAttribute(window, DWMWA_CLOAK, &cloak, sizeof cloak);
    ::ShowWindow(window, SW_SHOWNORMAL);
    ::SetTimer(window, kRevealTimerId, kRevealFallbackMs, nullptr);
    _viewController->setNextFrameCallback([this] { Reveal(); });
    _viewController->forceRedraw();
    return true;
}

void MainWindow::Reveal() {
    const HWND window = GetHandle();
    if (_revealed || window == nullptr) return;
    _revealed = true;
    ::KillTimer(window, kRevealTimerId);
    const BOOL cloak = FALSE;
    ::DwmSetWindowAttribute(window, DWMWA_CLOAK, &cloak, sizeof cloak);
    ::ShowWindow(window, SW_SHOWNORMAL);
}

void MainWindow::OnDestroy() {
    _stateMessageTarget.store(nullptr);
    if (_routeNotification != nullptr) {
        // Waits for a callback that is running to return.
        ::CancelMibChangeNotify2(_routeNotification);
        _routeNotification = nullptr;
    }
    RemoveTrayIcon();
    if (_viewController) {
        Disconnect();
        _desktop.reset();
        _vpnChannel.reset();
        // Ends the session and waits for its worker and the helper.
        _vpnManager.reset();
        _appLinks.reset();
        _viewController.reset();
    }
    Win32Window::OnDestroy();
}

void MainWindow::Disconnect() {
    if (_vpnManager) _vpnManager->Disconnect();
}

void MainWindow::SendVpnState() {
    if (_vpnChannel) _vpnChannel->onStateChanged();
}

void MainWindow::DeliverLink(std::string link) {
    if (_appLinks) _appLinks->deliverLink(std::move(link));
}

void MainWindow::Restore() {
    RemoveTrayIcon();
    _trayIconForBalloon = false;
    _hiddenInTray = false;
    const HWND window = GetHandle();
    if (window == nullptr) return;
    ::ShowWindow(window, SW_RESTORE);
    ::SetForegroundWindow(window);
}

void MainWindow::RemoveTrayIcon() {
    if (!_trayIconShown) return;
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = _trayIconOwner;
    icon.uID = kTrayIconId;
    ::Shell_NotifyIconW(NIM_DELETE, &icon);
    _trayIconShown = false;
    _trayIconOwner = nullptr;
}

bool MainWindow::AddTrayIcon(HWND window) {
    if (_trayIconShown) return true;
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = window;
    icon.uID = kTrayIconId;
    icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    icon.uCallbackMessage = kTrayIconMessage;
    icon.hIcon = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr),
                                                 MAKEINTRESOURCEW(kApplicationIconResource), IMAGE_ICON, 0, 0,
                                                 LR_DEFAULTSIZE | LR_SHARED));
    CopyToField(TrayToolTip(), icon.szTip);
    _trayIconShown = ::Shell_NotifyIconW(NIM_ADD, &icon) != FALSE;
    _trayIconOwner = _trayIconShown ? window : nullptr;
    return _trayIconShown;
}

std::string MainWindow::TrayToolTip() const {
    if (vpnState() == WindowsVpnState::connected) return std::string(kTrayTooltip);
    return std::string(_keepInBackground ? kTrayTooltipReconnecting : kTrayTooltipDisconnected);
}

void MainWindow::UpdateTrayToolTip() {
    if (!_trayIconShown) return;
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = _trayIconOwner;
    icon.uID = kTrayIconId;
    icon.uFlags = NIF_TIP;
    CopyToField(TrayToolTip(), icon.szTip);
    ::Shell_NotifyIconW(NIM_MODIFY, &icon);
}

void MainWindow::HideToTray(HWND window) {
    AddTrayIcon(window);
    _trayIconForBalloon = false;
    _hiddenInTray = true;
    ::ShowWindow(window, SW_HIDE);
}

void MainWindow::OnVpnStateChanged() {
    SendVpnState();
    const WindowsVpnState state = vpnState();
    const bool leftConnected = _lastVpnState == WindowsVpnState::connected && state != WindowsVpnState::connected;
    _lastVpnState = state;
    UpdateTrayToolTip();
    // The user sees the window when the VPN drops, unless the application
    // is bringing it back (and says so in a notification).
    if (_hiddenInTray && leftConnected && !_keepInBackground) Restore();
}

void MainWindow::WatchRouteChanges() {
    // A failure (an old system, Wine) only means no news of new networks.
    HANDLE handle = nullptr;
    if (::NotifyRouteChange2(AF_UNSPEC, OnRouteChange, &_stateMessageTarget, FALSE, &handle) == NO_ERROR) {
        _routeNotification = handle;
    }
}

bool MainWindow::launchAtStartup() { return LaunchAtStartup(vpn::os::ExecutablePath()).isEnabled(); }

bool MainWindow::setLaunchAtStartup(bool enabled) {
    return LaunchAtStartup(vpn::os::ExecutablePath()).setEnabled(enabled);
}

bool MainWindow::showNotification(const std::string& title, const std::string& body) {
    const HWND window = GetHandle();
    if (window == nullptr) return false;
    // A window in front of the user says it all already.
    if (::IsWindowVisible(window) && !::IsIconic(window) && ::GetForegroundWindow() == window && !_hiddenInTray) {
        return false;
    }
    // The balloon belongs to the tray icon: one is added for it when the
    // window is merely behind others or minimised.
    if (!_trayIconShown) {
        if (!AddTrayIcon(window)) return false;
        _trayIconForBalloon = true;
    }
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = _trayIconOwner;
    icon.uID = kTrayIconId;
    icon.uFlags = NIF_INFO;
    icon.dwInfoFlags = NIIF_INFO;
    CopyToField(title, icon.szInfoTitle);
    CopyToField(body, icon.szInfo);
    return ::Shell_NotifyIconW(NIM_MODIFY, &icon) != FALSE;
}

void MainWindow::setKeepInBackground(bool keep) {
    _keepInBackground = keep;
    UpdateTrayToolTip();
    // Given up: a window out of sight comes back while the VPN is down.
    if (!keep && _hiddenInTray && vpnState() != WindowsVpnState::connected) Restore();
}

void MainWindow::OnCopyData(const COPYDATASTRUCT* data) {
    std::string link = LinkFromCopyData(data);
    if (link.empty()) return;
    DeliverLink(std::move(link));
    Restore();
}

void MainWindow::ShowTrayMenu(HWND window) {
    const HMENU menu = ::CreatePopupMenu();
    if (menu == nullptr) return;
    ::AppendMenuW(menu, MF_STRING, kTrayOpenCommand, Utf8ToWide(kTrayOpenText).c_str());
    ::AppendMenuW(menu, MF_STRING, kTrayDisconnectCommand, Utf8ToWide(kTrayDisconnectText).c_str());
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(menu, MF_STRING, kTrayExitCommand, Utf8ToWide(kTrayExitText).c_str());
    POINT cursor{};
    ::GetCursorPos(&cursor);
    // Without this the menu stays open when the user clicks elsewhere.
    ::SetForegroundWindow(window);
    const UINT command = static_cast<UINT>(
        ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, cursor.x, cursor.y, 0, window, nullptr));
    ::DestroyMenu(menu);
    RunTrayCommand(command);
}

void MainWindow::RunTrayCommand(UINT command) {
    switch (command) {
    case kTrayOpenCommand:
        Restore();
        break;
    case kTrayDisconnectCommand:
        Disconnect();
        // A dropped VPN being brought back stays down too.
        if (_desktop) _desktop->sendEvent(kTrayDisconnectEvent);
        RemoveTrayIcon();
        Restore();
        break;
    case kTrayExitCommand:
        Disconnect();
        RemoveTrayIcon();
        if (const HWND window = GetHandle()) ::DestroyWindow(window);
        break;
    default:
        break;  // the menu was dismissed
    }
}

LRESULT MainWindow::MessageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    if (_viewController) {
        if (const auto handled = _viewController->handleTopLevelMessage(window, message, wparam, lparam)) {
            return *handled;
        }
    }
    switch (message) {
    case WM_CLOSE:
        if (vpnState() == WindowsVpnState::connected) {
            HideToTray(window);
            return 0;
        }
        break;  // destroyed: the program ends
    case WM_TIMER:
        if (wparam == kRevealTimerId) {
            Reveal();
            return 0;
        }
        if (wparam == kRouteSettleTimerId) {
            ::KillTimer(window, kRouteSettleTimerId);
            if (_desktop) _desktop->sendEvent(kNetworkChangedEvent);
            return 0;
        }
        break;
    case WM_FONTCHANGE:
        if (_viewController) _viewController->reloadSystemFonts();
        break;
    case WM_COPYDATA:
        OnCopyData(reinterpret_cast<const COPYDATASTRUCT*>(lparam));
        return TRUE;
    case kVpnStateChangedMessage:
        OnVpnStateChanged();
        return 0;
    case kRouteChangedMessage:
        ::SetTimer(window, kRouteSettleTimerId, kRouteSettleMs, nullptr);
        return 0;
    case WM_POWERBROADCAST:
        // Woken up: the tunnel may be gone although nothing said so yet.
        if (wparam == PBT_APMRESUMEAUTOMATIC && _desktop) _desktop->sendEvent(kResumedEvent);
        return TRUE;
    case WM_ACTIVATE:
        // Back in front: an icon added only for a balloon has done its work.
        if (LOWORD(wparam) != WA_INACTIVE && _trayIconForBalloon && !_hiddenInTray) {
            _trayIconForBalloon = false;
            RemoveTrayIcon();
        }
        break;
    case kTrayIconMessage:
        switch (static_cast<UINT>(LOWORD(lparam))) {
        case WM_LBUTTONDBLCLK:
            Restore();
            break;
        case WM_RBUTTONUP:
            ShowTrayMenu(window);
            break;
        default:
            break;
        }
        return 0;
    case WM_COMMAND:
        // The tray menu returns its choice directly; the same commands sent
        // as WM_COMMAND (by automation, say) act alike.
        if (const UINT command = LOWORD(wparam);
            command == kTrayOpenCommand || command == kTrayDisconnectCommand || command == kTrayExitCommand) {
            RunTrayCommand(command);
            return 0;
        }
        break;
    default:
        break;
    }
    return Win32Window::MessageHandler(window, message, wparam, lparam);
}

}  // namespace quorix::host::win32
