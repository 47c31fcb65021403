// The probe's Windows connector: the adapter lookup and the timed
// non-blocking connect pinned to an interface, against real loopback
// listeners made with Winsock.
#include "windows_physical_socket_connector.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

using windows_physical_socket::connectThroughInterface;
using windows_physical_socket::findPhysicalInterface;
using windows_physical_socket::PhysicalInterface;

namespace {

constexpr std::array<std::uint8_t, 4> kLoopback{127, 0, 0, 1};

// The test's own Winsock use (the listeners); the connector starts and
// cleans up its own session on every attempt.
class WinsockEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        WSADATA data{};
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    void TearDown() override { WSACleanup(); }
};
[[maybe_unused]] ::testing::Environment* const kWinsock =
    ::testing::AddGlobalTestEnvironment(new WinsockEnvironment);

class OwnedSocket {
public:
    OwnedSocket() : _socket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {}
    ~OwnedSocket() {
        if (_socket != INVALID_SOCKET) closesocket(_socket);
    }
    OwnedSocket(const OwnedSocket&) = delete;
    OwnedSocket& operator=(const OwnedSocket&) = delete;
    SOCKET get() const { return _socket; }

private:
    SOCKET _socket;
};

sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Binds to a free loopback port and, when `backlog` is given, listens.
std::uint16_t bindLoopback(const OwnedSocket& socket, std::optional<int> backlog) {
    sockaddr_in address = loopbackAddress(0);
    if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return 0;
    if (backlog && listen(socket.get(), *backlog) != 0) return 0;
    int length = sizeof(address);
    getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A listener whose accept queue is full, so that further handshakes are
// never answered, as with a node that drops packets.
class SilentListener {
public:
    SilentListener() : _port(bindLoopback(_listener, 0)) {
        const sockaddr_in address = loopbackAddress(_port);
        for (OwnedSocket& filler : _fillers) {
            u_long nonBlocking = 1;
            ioctlsocket(filler.get(), FIONBIO, &nonBlocking);
            connect(filler.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        }
        // Let the fillers' handshakes settle into the queue.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::uint16_t port() const { return _port; }

private:
    OwnedSocket _listener;
    std::uint16_t _port;
    std::array<OwnedSocket, 4> _fillers;
};

// The interface the system itself would send public traffic through.
std::optional<DWORD> defaultRouteInterface() {
    DWORD index = 0;
    IN_ADDR outside{};
    inet_pton(AF_INET, "203.0.113.1", &outside);
    if (GetBestInterface(outside.S_un.S_addr, &index) != NO_ERROR) return std::nullopt;
    return index;
}

}  // namespace

TEST(WindowsPhysicalInterface, IsTheAdapterOfTheDefaultRoute) {
    const std::optional<DWORD> expected = defaultRouteInterface();
    const std::optional<PhysicalInterface> found = findPhysicalInterface();
    if (!expected) GTEST_SKIP() << "this computer has no default route";
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->index, *expected);
}

TEST(WindowsPhysicalConnect, TimesAnAcceptingListener) {
    const std::optional<PhysicalInterface> physical = findPhysicalInterface();
    ASSERT_TRUE(physical.has_value());
    OwnedSocket listener;
    const std::uint16_t port = bindLoopback(listener, SOMAXCONN);
    ASSERT_NE(port, 0);
    const std::optional<int> elapsed =
        connectThroughInterface(kLoopback, port, *physical, std::chrono::milliseconds(2000));
    ASSERT_TRUE(elapsed.has_value());
    // A loopback handshake usually takes under a millisecond: never 0.
    EXPECT_GE(*elapsed, 1);
}

TEST(WindowsPhysicalConnect, RefusedAndUnansweredGiveNoTime) {
    const std::optional<PhysicalInterface> physical = findPhysicalInterface();
    ASSERT_TRUE(physical.has_value());
    // Bound but not listening: the handshake is reset.
    OwnedSocket closedPort;
    const std::uint16_t refusingPort = bindLoopback(closedPort, std::nullopt);
    ASSERT_NE(refusingPort, 0);
    EXPECT_EQ(connectThroughInterface(kLoopback, refusingPort, *physical, std::chrono::milliseconds(2000)),
              std::nullopt);

    SilentListener silent;
    EXPECT_EQ(connectThroughInterface(kLoopback, silent.port(), *physical, std::chrono::milliseconds(300)),
              std::nullopt);
}

TEST(WindowsPhysicalConnect, AnInterfaceThatDoesNotExistGivesNoTime) {
    // The pin is applied, not silently dropped: a connect that cannot leave
    // through the named interface must not be timed through another one.
    OwnedSocket listener;
    const std::uint16_t port = bindLoopback(listener, SOMAXCONN);
    ASSERT_NE(port, 0);
    const PhysicalInterface missing{4242, {}, 0};
    EXPECT_EQ(connectThroughInterface(kLoopback, port, missing, std::chrono::milliseconds(500)), std::nullopt);
}
