// The runtime's V2Ray transports, chosen by the network name a link gives
// and filled with only the options each one takes (the runtime refuses any
// other).
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace embedded_vpn_config {

enum class Transport { none, ws, grpc, http, httpUpgrade, quic };

struct Network {
    Transport transport = Transport::none;
    bool needsTls = false;
};

// The transport for a network name in lower case ("" and "tcp" need none;
// "h2" is the http transport over TLS). Throws
// EmbeddedVpnConfigException(unsupportedFormatMessage) for a network the
// runtime has no transport for (kcp, xhttp, ...).
Network networkNamed(std::string_view name);

struct TransportValues {
    std::optional<std::string> path;
    std::optional<std::string> host;
    std::optional<std::string> serviceName;
};

// The transport object with the link's values where the transport takes
// them: a WebSocket path's "?ed=N" early-data hint becomes max_early_data,
// gRPC takes the path as its service name when it has none.
nlohmann::ordered_json transportObject(Transport transport, TransportValues values);

}  // namespace embedded_vpn_config
