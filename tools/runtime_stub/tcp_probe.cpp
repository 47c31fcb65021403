/*
 * Times a TCP handshake and then trades a few bytes with the peer, over either Winsock or POSIX
 * sockets. The platform block at the top gives both the same small set of helpers, so the code
 * below it needs few platform checks. probeTcp walks the resolved addresses, lets connectWithin
 * try each one, and hands the first connected socket to exchange, which fills in the byte counts.
 * Failures are not reported as errors: they show as a missing connect time or as low counts. On
 * Windows initSocketLayer has to run before the first probe.
 */
#include "tcp_probe.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>

namespace quorix::runtime_stub {

namespace {

#ifdef _WIN32
using NativeSocket = SOCKET;
constexpr NativeSocket kNoSocket = INVALID_SOCKET;
void closeNative(NativeSocket s) { closesocket(s); }
bool setNonBlocking(NativeSocket s, bool on) {
    u_long mode = on ? 1 : 0;
    return ioctlsocket(s, FIONBIO, &mode) == 0;
}
// Reads the thread's last socket error, so it must directly follow the connect call; another call
// in between could overwrite the code.
bool connectInProgress() { return WSAGetLastError() == WSAEWOULDBLOCK; }
int pollOne(NativeSocket s, short events, int timeoutMs) {
    WSAPOLLFD fd{s, events, 0};
    return WSAPoll(&fd, 1, timeoutMs);
}
constexpr int kSendFlags = 0;
#else
using NativeSocket = int;
constexpr NativeSocket kNoSocket = -1;
void closeNative(NativeSocket s) { ::close(s); }
bool setNonBlocking(NativeSocket s, bool on) {
    const int flags = fcntl(s, F_GETFL, 0);
    return flags >= 0 && fcntl(s, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}
bool connectInProgress() { return errno == EINPROGRESS; }
int pollOne(NativeSocket s, short events, int timeoutMs) {
    pollfd fd{s, events, 0};
    return ::poll(&fd, 1, timeoutMs);
}
// Without this flag, sending to a peer that has already closed would raise SIGPIPE, which ends the
// process by default.
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

// Sole owner of one socket handle. Copying is disabled because two owners would close the same
// handle twice, and the second close could hit an unrelated socket that has since reused the
// number.
class Socket {
public:
    explicit Socket(NativeSocket s) : _s(s) {}
    ~Socket() {
        if (_s != kNoSocket) {
            closeNative(_s);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    NativeSocket get() const { return _s; }
    bool valid() const { return _s != kNoSocket; }

private:
    NativeSocket _s;
};

class AddressList {
public:
    AddressList(const std::string& host, int port) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        // A failed lookup leaves the list null, so the caller's loop over the addresses runs zero
        // times and the probe ends without a connect time.
        if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &_list) != 0) {
            _list = nullptr;
        }
    }
    ~AddressList() {
        if (_list != nullptr) {
            freeaddrinfo(_list);
        }
    }
    AddressList(const AddressList&) = delete;
    AddressList& operator=(const AddressList&) = delete;
    const addrinfo* first() const { return _list; }

private:
    addrinfo* _list = nullptr;
};

// Gives the numeric form of an IPv4 or IPv6 address, or an empty string for another family or a
// failed conversion. The buffer is ample, since the longest IPv6 text takes 46 bytes with its
// terminator.
std::string textOf(const addrinfo* address) {
    std::array<char, 64> buffer{};
    const void* raw = nullptr;
    if (address->ai_family == AF_INET) {
        raw = &reinterpret_cast<const sockaddr_in*>(address->ai_addr)->sin_addr;
    } else if (address->ai_family == AF_INET6) {
        raw = &reinterpret_cast<const sockaddr_in6*>(address->ai_addr)->sin6_addr;
    }
    if (raw == nullptr || inet_ntop(address->ai_family, raw, buffer.data(), buffer.size()) == nullptr) {
        return {};
    }
    return buffer.data();
}

// Non-blocking connect bounded by the time-out; true once the handshake is done.
bool connectWithin(const Socket& socket, const addrinfo* address, std::chrono::milliseconds timeout) {
    if (!setNonBlocking(socket.get(), true)) {
        return false;
    }
    if (::connect(socket.get(), address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0) {
        return true;
    }
    if (!connectInProgress()) {
        return false;
    }
    // Zero means the time-out passed and a negative value means the poll itself failed; both count
    // as not connected.
    if (pollOne(socket.get(), POLLOUT, static_cast<int>(timeout.count())) <= 0) {
        return false;
    }
    // A socket also becomes ready when the connect attempt was refused, so readiness alone proves
    // nothing. SO_ERROR holds the real outcome, with 0 for success.
    int error = 0;
    socklen_t length = sizeof(error);
    if (getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
        return false;
    }
    return error == 0;
}

// Sends the payload, then counts and discards whatever comes back. The socket is still
// non-blocking from connectWithin, so each send and recv is preceded by a poll. The read window
// applies to each wait, not to the whole exchange: with 300 ms, a peer that sends something every
// 200 ms keeps the loop going until the cap.
void exchange(const Socket& socket, const ProbeRequest& request, ProbeResult& result) {
    std::size_t offset = 0;
    while (offset < request.payload.size()) {
        if (pollOne(socket.get(), POLLOUT, static_cast<int>(request.readWindow.count())) <= 0) {
            break;
        }
        // May accept only part of the remaining bytes; the offset moves on by that amount and the
        // loop sends the rest.
        const auto sent = ::send(socket.get(), request.payload.data() + offset,
                                 static_cast<int>(request.payload.size() - offset), kSendFlags);
        if (sent <= 0) {
            break;
        }
        offset += static_cast<std::size_t>(sent);
    }
    // Recorded after an early break too, so a partly sent payload is counted as far as it got.
    result.bytesSent = offset;

    // Node listeners greet and may answer; read until they go quiet, close,
    // or a generous cap is reached.
    constexpr std::size_t kReadCap = 64 * 1024;
    std::array<char, 4096> buffer{};
    while (result.bytesReceived < kReadCap) {
        if (pollOne(socket.get(), POLLIN, static_cast<int>(request.readWindow.count())) <= 0) {
            break;
        }
        const auto received = ::recv(socket.get(), buffer.data(), static_cast<int>(buffer.size()), 0);
        if (received <= 0) {
            break;
        }
        result.bytesReceived += static_cast<std::uint64_t>(received);
    }
}

}  // namespace

void initSocketLayer() {
#ifdef _WIN32
    // The function-local static makes the startup run once, even when several threads make the
    // first call together.
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
#endif
}

// Every address gets the full connect time-out, so a host with two unresponsive addresses can take
// 6 s at the default of 3000 ms. Once an address connects, no other is tried, however the exchange
// goes.
ProbeResult probeTcp(const ProbeRequest& request) {
    ProbeResult result;
    const AddressList addresses(request.host, request.port);
    for (const addrinfo* address = addresses.first(); address != nullptr; address = address->ai_next) {
        // Scoped to one pass of the loop, so a failed attempt closes its socket before the next
        // address is tried.
        Socket socket(::socket(address->ai_family, address->ai_socktype, address->ai_protocol));
        if (!socket.valid()) {
            continue;
        }
        // Taken anew for each address, which keeps name resolution and earlier failed attempts out
        // of the reported time.
        const auto started = std::chrono::steady_clock::now();
        if (!connectWithin(socket, address, request.connectTimeout)) {
            continue;
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        // A loopback handshake can finish within the same millisecond; a
        // delay of 0 would read as "failed" to clients.
        result.connectTime = std::max(elapsed, std::chrono::milliseconds{1});
        result.remoteAddress = textOf(address);
        exchange(socket, request, result);
        return result;
    }
    return result;
}

}  // namespace quorix::runtime_stub
