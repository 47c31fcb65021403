// The blocking half of the latency probe: one timed TCP connect that leaves
// through the computer's physical interface even while the tunnel is up.
// Qt-free, so that the Windows branch builds and runs in the Windows suite.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace windows_physical_socket {

// The interface the probe sends through.
struct PhysicalInterface {
    std::uint32_t index = 0;   // system interface index
    std::string name;          // Linux: device name for SO_BINDTODEVICE
    std::uint32_t sourceIpv4 = 0;  // network byte order; 0 when unknown
};

// Windows: the up, non-loopback, non-tunnel adapter with a gateway and the
// lowest IPv4 metric. Linux: the default-route device that is not a tunnel.
std::optional<PhysicalInterface> findPhysicalInterface();

// Connects to the IPv4 address (4 bytes, network order) and port through the
// interface. Returns the handshake time in whole milliseconds (at least 1),
// or nothing on any failure or after the time-out.
std::optional<int> connectThroughInterface(const std::array<std::uint8_t, 4>& ipv4Address, int port,
                                           const PhysicalInterface& physicalInterface,
                                           std::chrono::milliseconds timeout);

}  // namespace windows_physical_socket
