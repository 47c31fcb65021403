#include "win32_window.h"

#include <dwmapi.h>
#include <shellscalingapi.h>

namespace quorix::host::win32 {
namespace {

// Not in every SDK's headers yet; the value Windows 10 20H1 and later read.
constexpr DWORD kDwmUseImmersiveDarkMode = 20;
// WM_DWMCOLORIZATIONCOLORCHANGED comes with the colour settings, which is
// also when the light/dark choice changes.
constexpr wchar_t kPersonalizeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kAppsUseLightTheme[] = L"AppsUseLightTheme";
constexpr UINT kBaseDpi = USER_DEFAULT_SCREEN_DPI;

// Windows of this class that are alive, over all Win32Window objects of the
// process. All of them live on the UI thread.
int g_liveWindows = 0;

HINSTANCE ThisModule() { return ::GetModuleHandleW(nullptr); }

// The class outlived its last window: Windows refuses to unregister it
// while that window is still being destroyed, so it goes once that is over.
bool g_classLeftRegistered = false;

void UnregisterWindowClass() {
    g_classLeftRegistered = ::UnregisterClassW(kMainWindowClassName, ThisModule()) == FALSE &&
                            ::GetLastError() == ERROR_CLASS_HAS_WINDOWS;
}

// Windows 8.1 and later report each monitor's DPI; the manifest makes this
// process aware of it.
UINT DpiOfMonitorNearest(POINT point) {
    const HMONITOR monitor = ::MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST);
    UINT dpiX = 0;
    UINT dpiY = 0;
    if (monitor == nullptr || FAILED(::GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)) || dpiX == 0) {
        return kBaseDpi;
    }
    return dpiX;
}

// Windows 10 before its Anniversary Update draws the non-client area of a
// per-monitor aware window at the system DPI unless asked; later versions
// (PerMonitorV2) do it themselves, and older ones lack the call.
void EnableNonClientScalingIfAvailable(HWND window) {
    using EnableNonClientDpiScalingFunction = BOOL(WINAPI*)(HWND);
    const HMODULE user32 = ::GetModuleHandleW(L"User32.dll");
    if (user32 == nullptr) return;
    const auto enable = reinterpret_cast<EnableNonClientDpiScalingFunction>(
        reinterpret_cast<void*>(::GetProcAddress(user32, "EnableNonClientDpiScaling")));
    if (enable != nullptr) enable(window);
}

}  // namespace

std::optional<bool> ReadDarkModePreference() {
    DWORD value = 0;
    DWORD size = sizeof value;
    const LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, kAppsUseLightTheme, RRF_RT_REG_DWORD,
                                          nullptr, &value, &size);
    if (status != ERROR_SUCCESS) return std::nullopt;
    return value == 0;
}

Win32Window::Win32Window() = default;

Win32Window::~Win32Window() { Destroy(); }

bool Win32Window::Create(const std::wstring& title, Point origin, Size size) {
    Destroy();
    if (g_liveWindows == 0) {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = WindowProcedure;
        windowClass.hInstance = ThisModule();
        windowClass.hIcon = ::LoadIconW(ThisModule(), MAKEINTRESOURCEW(kApplicationIconResource));
        windowClass.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
        windowClass.lpszClassName = kMainWindowClassName;
        // A class left registered (its last window was destroyed while its
        // object lived on elsewhere) is the same class.
        if (::RegisterClassExW(&windowClass) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    }
    ++g_liveWindows;
    _holdsWindowClass = true;

    const UINT dpi = DpiOfMonitorNearest(POINT{origin.x, origin.y});
    const auto scale = [dpi](int value) { return ::MulDiv(value, static_cast<int>(dpi), static_cast<int>(kBaseDpi)); };
    const HWND window = ::CreateWindowExW(0, kMainWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW, scale(origin.x),
                                          scale(origin.y), scale(size.width), scale(size.height), nullptr, nullptr,
                                          ThisModule(), this);
    if (window == nullptr) {
        ReleaseWindowClass();
        return false;
    }
    ApplyTheme(window);
    if (!OnCreate()) {
        Destroy();
        return false;
    }
    return true;
}

void Win32Window::Destroy() {
    if (_window != nullptr) ::DestroyWindow(_window);
    ReleaseWindowClass();
    // The window is gone now; a class its destruction could not release
    // goes now.
    if (g_liveWindows == 0 && g_classLeftRegistered) UnregisterWindowClass();
}

void Win32Window::ReleaseWindowClass() {
    if (!_holdsWindowClass) return;
    _holdsWindowClass = false;
    if (--g_liveWindows == 0) UnregisterWindowClass();
}

void Win32Window::SetChildContent(HWND content) {
    _child = content;
    ::SetParent(content, _window);
    const RECT area = GetClientArea();
    ::MoveWindow(content, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
    ::SetFocus(content);
}

RECT Win32Window::GetClientArea() const {
    RECT area{};
    if (_window != nullptr) ::GetClientRect(_window, &area);
    return area;
}

void Win32Window::ApplyTheme(HWND window) {
    const auto dark = ReadDarkModePreference();
    if (!dark) return;
    const BOOL value = *dark ? TRUE : FALSE;
    if (SUCCEEDED(::DwmSetWindowAttribute(window, kDwmUseImmersiveDarkMode, &value, sizeof value))) {
        _darkTitleBar = *dark;
    }
}

bool Win32Window::OnCreate() { return true; }

void Win32Window::OnDestroy() {}

LRESULT CALLBACK Win32Window::WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        auto* self = static_cast<Win32Window*>(creation->lpCreateParams);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->_window = window;
        EnableNonClientScalingIfAvailable(window);
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
    auto* self = reinterpret_cast<Win32Window*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCDESTROY) ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
    return self->MessageHandler(window, message, wparam, lparam);
}

LRESULT Win32Window::MessageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    switch (message) {
    case WM_DESTROY:
        _window = nullptr;
        _child = nullptr;
        OnDestroy();
        ReleaseWindowClass();
        if (_quitOnClose) ::PostQuitMessage(0);
        return 0;
    case WM_SIZE:
        if (_child != nullptr) {
            RECT area{};
            ::GetClientRect(window, &area);
            ::MoveWindow(_child, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
        }
        return 0;
    case WM_ACTIVATE:
        if (_child != nullptr) ::SetFocus(_child);
        return 0;
    case WM_GETMINMAXINFO: {
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        limits->ptMinTrackSize.x = kMinimumTrackWidth;
        limits->ptMinTrackSize.y = kMinimumTrackHeight;
        return 0;
    }
    case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        ::SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_DWMCOLORIZATIONCOLORCHANGED:
        ApplyTheme(window);
        return 0;
    default:
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace quorix::host::win32
