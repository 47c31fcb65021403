// Windows: pick the physical adapter with GetAdaptersAddresses and pin the
// socket to it with IP_UNICAST_IF, so the connect bypasses the tunnel's
// routes. Every attempt starts and cleans up Winsock by itself.
#ifdef _WIN32

#include "windows_physical_socket_connector.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>
#include <limits>
#include <vector>

namespace windows_physical_socket {

namespace {

// Gateways are left out unless asked for. Without that flag FirstGatewayAddress would be null and
// findPhysicalInterface would reject every adapter.
constexpr ULONG kAdapterFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER |
                                GAA_FLAG_INCLUDE_GATEWAYS;  // 0x8E
constexpr ULONG kInitialAdapterBuffer = 15360;
constexpr DWORD kIfTypeSoftwareLoopback = 24;
constexpr DWORD kIfTypeTunnel = 131;
#ifndef IP_UNICAST_IF
constexpr int IP_UNICAST_IF = 31;
#endif

// Pairs WSAStartup with WSACleanup, which must be called only after a successful start. Callers
// have to check started() before they create a socket.
class WinsockSession {
public:
    WinsockSession() {
        WSADATA data{};
        _started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockSession() {
        if (_started) {
            WSACleanup();
        }
    }
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
    bool started() const { return _started; }

private:
    bool _started = false;
};

// Closes the handle on every return path. It must be declared after the WinsockSession, so that
// the reverse order of destruction closes the socket before Winsock is cleaned up.
class Socket {
public:
    explicit Socket(SOCKET s) : _s(s) {}
    ~Socket() {
        if (_s != INVALID_SOCKET) {
            closesocket(_s);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    SOCKET get() const { return _s; }

private:
    SOCKET _s;
};

}  // namespace

// Lists the IPv4 adapters and keeps the candidate with the lowest metric. The result is empty when
// the query fails or no adapter qualifies.
std::optional<PhysicalInterface> findPhysicalInterface() {
    std::vector<unsigned char> buffer(kInitialAdapterBuffer, 0);
    ULONG size = static_cast<ULONG>(buffer.size());
    ULONG result = GetAdaptersAddresses(AF_INET, kAdapterFlags, nullptr,
                                        reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    // On overflow the call has stored the needed size in size. The query is repeated once with a
    // buffer of that size, and a second failure gives no result.
    if (result == ERROR_BUFFER_OVERFLOW) {
        buffer.assign(size, 0);
        result = GetAdaptersAddresses(AF_INET, kAdapterFlags, nullptr,
                                      reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result != NO_ERROR) {
        return std::nullopt;
    }
    std::optional<PhysicalInterface> best;
    // Compared only once a candidate is held, since the first one is accepted whatever its metric.
    ULONG bestMetric = std::numeric_limits<ULONG>::max();
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        // An adapter must pass every test. Requiring a hardware address also drops virtual
        // adapters that have none but do not report the tunnel type.
        const bool candidate = adapter->OperStatus == IfOperStatusUp && adapter->IfIndex != 0 &&
                               adapter->FirstUnicastAddress != nullptr && adapter->FirstGatewayAddress != nullptr &&
                               adapter->PhysicalAddressLength != 0 && adapter->IfType != kIfTypeSoftwareLoopback &&
                               adapter->IfType != kIfTypeTunnel;
        // Equal metrics: the first adapter in the list stays.
        if (candidate && (!best || adapter->Ipv4Metric < bestMetric)) {
            // Name and source address stay empty because the connect on Windows uses the index
            // alone.
            best = PhysicalInterface{adapter->IfIndex, {}, 0};
            bestMetric = adapter->Ipv4Metric;
        }
    }
    return best;
}

std::optional<int> connectThroughInterface(const std::array<std::uint8_t, 4>& ipv4Address, int port,
                                           const PhysicalInterface& physicalInterface,
                                           std::chrono::milliseconds timeout) {
    const WinsockSession winsock;
    if (!winsock.started()) {
        return std::nullopt;
    }
    const Socket socket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (socket.get() == INVALID_SOCKET) {
        return std::nullopt;
    }
    // IPv4 IP_UNICAST_IF takes the index in network byte order.
    const DWORD index = htonl(physicalInterface.index);
    // The pin has to be set before connect(), which picks the route. If it fails, the attempt
    // ends, as the time could otherwise be that of a path through the tunnel. On a little-endian
    // machine index 12 is passed as 0x0C000000.
    if (setsockopt(socket.get(), IPPROTO_IP, IP_UNICAST_IF, reinterpret_cast<const char*>(&index), sizeof(index)) ==
        SOCKET_ERROR) {
        return std::nullopt;
    }
    // Non-blocking mode makes connect() return at once, so that select() below can apply the
    // time-out.
    u_long nonBlocking = 1;
    if (ioctlsocket(socket.get(), FIONBIO, &nonBlocking) == SOCKET_ERROR) {
        return std::nullopt;
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<u_short>(port));
    std::memcpy(&target.sin_addr, ipv4Address.data(), 4);

    const auto started = std::chrono::steady_clock::now();
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == SOCKET_ERROR) {
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(socket.get(), &writable);
        // Winsock reports a failed connect in the exception set, not in the writable one. Without
        // this set a refused connection would be noticed only when the time-out ran out.
        FD_SET(socket.get(), &failed);
        timeval wait{};
        // Splits the time-out into seconds and microseconds: 1500 ms becomes 1 s and 500000 µs.
        wait.tv_sec = static_cast<long>(timeout.count() / 1000);
        wait.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
        // Winsock ignores the first argument. 0 is a time-out and a negative value an error, and
        // both give no result.
        if (select(0, nullptr, &writable, &failed, &wait) <= 0) {
            return std::nullopt;
        }
        // select() returns for success and failure alike, so the socket's own error decides.
        int error = 0;
        int length = sizeof(error);
        if (getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) ==
                SOCKET_ERROR ||
            error != 0) {
            return std::nullopt;
        }
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    // Milliseconds are truncated, so 37.9 ms gives 37. Anything below 1 ms is raised to 1, because
    // the probe drops times that are not above 0.
    return elapsed == 0 ? 1 : static_cast<int>(elapsed);
}

}  // namespace windows_physical_socket

#endif
