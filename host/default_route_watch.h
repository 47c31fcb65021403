// Watches the kernel's main routing table for changes of the default route
// (another network: Wi-Fi to cable, a hotspot, a dropped link), over a
// NETLINK_ROUTE socket. Routes of other tables, such as the ones the tunnel
// runtime keeps for itself, are none of its business. Qt-free, Linux only.
#pragma once

#include <cstddef>

namespace quorix::host {

class DefaultRouteWatch {
public:
    // Opens the socket; fd() is -1 when that failed.
    DefaultRouteWatch();
    ~DefaultRouteWatch();
    DefaultRouteWatch(const DefaultRouteWatch&) = delete;
    DefaultRouteWatch& operator=(const DefaultRouteWatch&) = delete;

    // Readable when the kernel has news.
    int fd() const { return _fd; }
    // Reads everything waiting without blocking; true when any of it added
    // or removed a default route of the main table.
    bool readChanges();

    // Whether a buffer of netlink messages holds such a change.
    static bool touchesDefaultRoute(const void* messages, std::size_t size);

private:
    int _fd = -1;
};

}  // namespace quorix::host
