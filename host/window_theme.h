// The title bar follows the desktop's light or dark colour scheme, as the
// Windows build follows "AppsUseLightTheme". On Linux the desktop's choice
// reaches Qt through its platform theme as the application palette, and the
// title bar is the window manager's: on X11 the window asks for the variant
// through the `_GTK_THEME_VARIANT` property, which GNOME's and other window
// managers read. Elsewhere (Wayland, offscreen) there is nothing to ask.
#pragma once

#include <QPalette>
#include <QWindow>

namespace quorix::host {

// Dark when the palette's window background is darker than its text.
bool PrefersDarkWindows(const QPalette& palette);

// Sets the title-bar variant of `window` from the application palette.
// Call again when the palette changes.
void ApplyWindowTheme(QWindow& window);

// Whether asking to minimise a window does anything: on X11 only a window
// manager minimises (one announces itself on the root window through
// `_NET_SUPPORTING_WM_CHECK`); Wayland always has its compositor, and the
// window-less platform keeps the state itself.
bool CanMinimiseWindows();

}  // namespace quorix::host
