// A top-level window of this program: registers its one window class,
// scales to the DPI of the monitor it opens on, follows the user's light or
// dark setting in its title bar, and hosts one child window (the view) that
// always fills its client area.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace quorix::host::win32 {

// The class of the main window. A second start of the program finds the
// running window by this name only (to hand over a link), so it never
// changes and no other window uses it.
inline constexpr wchar_t kMainWindowClassName[] = L"QuorixVezuziVizidu.MainWindow.7B893DFE0F144AA0";

// The program's icon in its resources: window class and tray icon.
inline constexpr int kApplicationIconResource = 101;

// The smallest size the user may drag the window to, in physical pixels.
inline constexpr LONG kMinimumTrackWidth = 400;
inline constexpr LONG kMinimumTrackHeight = 640;

// The user's choice of dark applications: true for dark, false for light,
// none when the setting cannot be read (then the title bar is left as the
// system draws it).
std::optional<bool> ReadDarkModePreference();

class Win32Window {
public:
    struct Point {
        int x = 0;
        int y = 0;
    };
    struct Size {
        int width = 0;
        int height = 0;
    };

    Win32Window();
    virtual ~Win32Window();
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // Creates the window, hidden, at `origin` with `size` in logical pixels
    // (scaled by the DPI of the monitor nearest to the origin). False when
    // the window or OnCreate failed; the window is then gone again.
    bool Create(const std::wstring& title, Point origin, Size size);
    // Destroys the window (if any) and gives up the window class when it was
    // the last one.
    void Destroy();

    // Makes `content` the child that fills the client area and has the focus.
    void SetChildContent(HWND content);
    // When set, the destruction of the window ends the thread's message loop.
    void SetQuitOnClose(bool quitOnClose) { _quitOnClose = quitOnClose; }

    HWND GetHandle() const { return _window; }
    RECT GetClientArea() const;
    // What the title bar was last set to (true: dark); none before the
    // setting could be read.
    std::optional<bool> darkTitleBar() const { return _darkTitleBar; }

protected:
    // Every message after WM_NCCREATE. Derived classes handle theirs and
    // pass the rest on to this one.
    virtual LRESULT MessageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
    // After the window exists, before it is shown; false fails the creation.
    virtual bool OnCreate();
    // While WM_DESTROY is handled; the handle is already forgotten.
    virtual void OnDestroy();

private:
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
    void ApplyTheme(HWND window);
    void ReleaseWindowClass();

    HWND _window = nullptr;
    HWND _child = nullptr;
    bool _quitOnClose = false;
    bool _holdsWindowClass = false;
    std::optional<bool> _darkTitleBar;
};

}  // namespace quorix::host::win32
