/*
 * Tells the X11 window manager which title-bar variant to draw and finds out whether a window
 * manager is there to minimise windows. Both public calls first ask Qt for its X11 connection;
 * with another platform plugin there is none, so the theme call does nothing and the minimise
 * query answers true. Property names become atoms through one blocking helper, which yields
 * XCB_ATOM_NONE when the request fails, and the callers stop on that.
 */
#include "window_theme.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace quorix::host {
namespace {

xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name) {
    // The 0 asks the server to create a missing atom, so XCB_ATOM_NONE means a failed request, not
    // an unknown name.
    auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

}  // namespace

bool PrefersDarkWindows(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

void ApplyWindowTheme(QWindow& window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) return;
    xcb_connection_t* connection = x11->connection();
    const xcb_atom_t property = InternAtom(connection, "_GTK_THEME_VARIANT");
    const xcb_atom_t utf8 = InternAtom(connection, "UTF8_STRING");
    if (property == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE) return;
    const char* variant = PrefersDarkWindows(QGuiApplication::palette()) ? "dark" : "light";
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.winId()), property, utf8,
                        8, static_cast<std::uint32_t>(std::strlen(variant)), variant);
    // xcb only queues the change; without the flush it could wait in the buffer.
    xcb_flush(connection);
}

bool CanMinimiseWindows() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) return true;
    xcb_connection_t* connection = x11->connection();
    const xcb_atom_t check = InternAtom(connection, "_NET_SUPPORTING_WM_CHECK");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (check == XCB_ATOM_NONE || screen == nullptr) return false;
    auto cookie = xcb_get_property(connection, 0, screen->root, check, XCB_ATOM_WINDOW, 0, 1);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (reply == nullptr) return false;
    // A missing property comes back as a reply of length 0, and 0 >= 4 is false.
    const bool announced = xcb_get_property_value_length(reply) >= static_cast<int>(sizeof(xcb_window_t));
    std::free(reply);
    return announced;
}

}  // namespace quorix::host
