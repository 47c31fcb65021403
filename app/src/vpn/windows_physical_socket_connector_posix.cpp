// Linux: bind the socket to the default-route device (SO_BINDTODEVICE) so
// that it bypasses the tunnel's routes; without the privilege for that, bind
// to the device's own address instead.
#ifndef _WIN32

#include "windows_physical_socket_connector.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <limits>

namespace windows_physical_socket {

namespace {

constexpr unsigned kRouteUp = 0x1;       // RTF_UP
constexpr unsigned kRouteGateway = 0x2;  // RTF_GATEWAY
constexpr int kArpTypeNone = 65534;      // ARPHRD_NONE: tun devices and WireGuard
constexpr int kArpTypeLoopback = 772;    // ARPHRD_LOOPBACK

// Owns the socket, so every early return in connectThroughInterface closes it. Copying is disabled
// because two owners would close the same descriptor twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : _fd(fd) {}
    ~FileDescriptor() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return _fd; }

private:
    int _fd;
};

// Reads sysfs in two steps. tun_flags marks both TUN and TAP devices, and TAP needs it because its
// type is that of Ethernet. The type file then catches WireGuard and loopback. A device whose type
// cannot be read counts as neither.
bool isTunnelOrLoopback(const std::string& device) {
    const std::filesystem::path base = std::filesystem::path("/sys/class/net") / device;
    // The error_code overload keeps exists() from throwing, and an error reads as "no such file".
    std::error_code ignored;
    if (std::filesystem::exists(base / "tun_flags", ignored)) {
        return true;
    }
    std::ifstream typeFile(base / "type");
    int type = 0;
    if (typeFile >> type) {
        return type == kArpTypeNone || type == kArpTypeLoopback;
    }
    return false;
}

// Gives the first IPv4 address listed for the device, in network byte order as bind() needs it, or
// 0 when there is none.
std::uint32_t ipv4Of(const std::string& device) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return 0;
    }
    std::uint32_t address = 0;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test must come first.
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET && device == entry->ifa_name) {
            address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
            break;
        }
    }
    freeifaddrs(list);
    return address;
}

}  // namespace

// Walks the kernel's IPv4 route table and keeps the usable default route with the lowest metric:
// of metrics 600 and 100, the route with 100 wins. If the table cannot be opened, the loop never
// runs and the result is empty.
std::optional<PhysicalInterface> findPhysicalInterface() {
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line);  // header
    std::optional<PhysicalInterface> best;
    long bestMetric = std::numeric_limits<long>::max();
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string device, destination, gateway;
        unsigned flags = 0;
        long refCount = 0, use = 0, metric = 0;
        // The flags column is hexadecimal without a prefix and the metric is decimal, hence the
        // switch of base in the middle of the line.
        if (!(fields >> device >> destination >> gateway >> std::hex >> flags >> std::dec >> refCount >> use >> metric)) {
            continue;
        }
        // An all-zero destination is the default route, and both flag bits must be set, so 0003
        // passes and 0001 does not. The sysfs lookup comes last and runs only for routes that pass
        // these tests.
        if (destination != "00000000" || (flags & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway) ||
            isTunnelOrLoopback(device)) {
            continue;
        }
        // The index is 0 when the device is gone by now, and such a route is passed over.
        const unsigned index = if_nametoindex(device.c_str());
        // Equal metrics: the first route listed stays.
        if (index != 0 && metric < bestMetric) {
            best = PhysicalInterface{index, device, ipv4Of(device)};
            bestMetric = metric;
        }
    }
    return best;
}

std::optional<int> connectThroughInterface(const std::array<std::uint8_t, 4>& ipv4Address, int port,
                                           const PhysicalInterface& physicalInterface,
                                           std::chrono::milliseconds timeout) {
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (socket.get() < 0) {
        return std::nullopt;
    }
    if (setsockopt(socket.get(), SOL_SOCKET, SO_BINDTODEVICE, physicalInterface.name.c_str(),
                   static_cast<socklen_t>(physicalInterface.name.size())) != 0) {
        // With source address 0, bind() would accept any local address and tie the socket to no
        // device, so the connect could go through the tunnel. No result is better than that time.
        if (physicalInterface.sourceIpv4 == 0) {
            return std::nullopt;
        }
        // The port stays 0, which lets the kernel pick a free one.
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = physicalInterface.sourceIpv4;
        if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&source), sizeof(source)) != 0) {
            return std::nullopt;
        }
    }
    // In blocking mode connect() would wait by the system's own limits. Non-blocking, it returns
    // at once and poll() applies the time-out. The existing flags are read first so that they are
    // kept.
    const int flags = fcntl(socket.get(), F_GETFL, 0);
    if (flags < 0 || fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return std::nullopt;
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(&target.sin_addr.s_addr, ipv4Address.data(), 4);

    // The clock starts after the socket is set up, so only the handshake is timed.
    const auto started = std::chrono::steady_clock::now();
    // A return of 0 means the connection is already made, and the wait is skipped.
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&target), sizeof(target)) != 0) {
        if (errno != EINPROGRESS) {
            return std::nullopt;
        }
        pollfd waiting{socket.get(), POLLOUT, 0};
        // 0 is a time-out and a negative value a failed poll; both give no result.
        if (poll(&waiting, 1, static_cast<int>(timeout.count())) <= 0) {
            return std::nullopt;
        }
        // A refused connection also wakes poll(), so only SO_ERROR tells success from failure.
        int error = 0;
        socklen_t length = sizeof(error);
        if (getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            return std::nullopt;
        }
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    // A handshake inside one millisecond still succeeded; 0 would read as "no time".
    return elapsed == 0 ? 1 : static_cast<int>(elapsed);
}

}  // namespace windows_physical_socket

#endif
