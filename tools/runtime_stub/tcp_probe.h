// One timed TCP exchange with a node server: the stand-in's URL test.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quorix::runtime_stub {

struct ProbeResult {
    // Time the TCP handshake took; nothing when the connection failed.
    std::optional<std::chrono::milliseconds> connectTime;
    std::uint64_t bytesSent = 0;
    std::uint64_t bytesReceived = 0;
    std::string remoteAddress;
};

struct ProbeRequest {
    std::string host;
    int port = 0;
    // Sent once connected, so that the node sees traffic as it would from a
    // real URL test.
    std::string payload;
    std::chrono::milliseconds connectTimeout{3000};
    // How long to wait for the node's greeting and answer once connected.
    std::chrono::milliseconds readWindow{300};
};

// Resolves the host, connects to the first address that answers in time,
// sends the payload and reads what the node sends within the read window.
// Never throws.
ProbeResult probeTcp(const ProbeRequest& request);

// Starts the platform's socket layer for the life of the process where it
// needs one (Winsock); a no-op elsewhere.
void initSocketLayer();

}  // namespace quorix::runtime_stub
