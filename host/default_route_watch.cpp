/*
 * Subscribes to the kernel's IPv4 and IPv6 route messages and reduces them to one yes or no: did a
 * default route of the main table come or go. readChanges drains the socket that the constructor
 * opened and passes each datagram to touchesDefaultRoute, which walks its messages and asks
 * routeTable which table a route belongs to.
 */
#include "default_route_watch.h"

#include <cerrno>
#include <cstring>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorix::host {
namespace {

// The routing table a route belongs to: RTA_TABLE when present (tables
// above 255 have only that), else the header's.
unsigned routeTable(const nlmsghdr* header) {
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
    unsigned table = route->rtm_table;
    // RTA_NEXT reduces this count as it advances, and RTA_OK ends the walk when too little is left
    // for another attribute.
    int length = static_cast<int>(RTM_PAYLOAD(header));
    for (const rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == RTA_TABLE && RTA_PAYLOAD(attribute) >= sizeof(unsigned)) {
            std::memcpy(&table, RTA_DATA(attribute), sizeof(unsigned));
        }
    }
    return table;
}

}  // namespace

DefaultRouteWatch::DefaultRouteWatch() {
    _fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (_fd < 0) return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(_fd);
        // With -1 here, readChanges returns false at once and the destructor does not close the
        // descriptor a second time.
        _fd = -1;
    }
}

DefaultRouteWatch::~DefaultRouteWatch() {
    if (_fd >= 0) ::close(_fd);
}

bool DefaultRouteWatch::touchesDefaultRoute(const void* messages, std::size_t size) {
    bool touched = false;
    int length = static_cast<int>(size);
    for (const auto* header = static_cast<const nlmsghdr*>(messages); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
        if (header->nlmsg_type != RTM_NEWROUTE && header->nlmsg_type != RTM_DELROUTE) continue;
        // The length must cover the netlink header plus a whole rtmsg before the route fields
        // below may be read.
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) continue;
        const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
        // A destination prefix length of 0 matches every address, which makes the route a default
        // one. The unicast test leaves out other kinds, such as blackhole or unreachable routes.
        if (route->rtm_dst_len == 0 && route->rtm_type == RTN_UNICAST && routeTable(header) == RT_TABLE_MAIN) {
            touched = true;
        }
    }
    return touched;
}

bool DefaultRouteWatch::readChanges() {
    if (_fd < 0) return false;
    bool touched = false;
    alignas(nlmsghdr) char buffer[16384];
    // Does not stop at the first match: the loop runs until recv reports nothing left, so the
    // descriptor does not stay readable because of old messages.
    for (;;) {
        const ssize_t received = ::recv(_fd, buffer, sizeof(buffer), 0);
        if (received < 0) {
            if (errno == EINTR) continue;
            // ENOBUFS: the kernel dropped news for want of room; something
            // changed, whatever it was.
            if (errno == ENOBUFS) touched = true;
            break;
        }
        if (received == 0) break;
        if (touchesDefaultRoute(buffer, static_cast<std::size_t>(received))) touched = true;
    }
    return touched;
}

}  // namespace quorix::host
