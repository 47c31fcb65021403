#include "embedded_vpn_config_transport.h"

#include "embedded_vpn_config_json.h"
#include "embedded_vpn_config_outbound.h"
#include "embedded_vpn_config_text.h"
#include "embedded_vpn_config_uri.h"

#include <charconv>
#include <cstdint>
#include <vector>

namespace embedded_vpn_config {

using nlohmann::ordered_json;

namespace {

struct WebSocketPath {
    std::string path;
    std::uint32_t maxEarlyData = 0;
};

// V2Ray links carry the WebSocket early-data size in the path
// ("/ws?ed=2048"). The runtime takes it as options and would otherwise ask
// the server for the path with the query, so it is taken out; the server
// then finds the early data in Sec-WebSocket-Protocol, where V2Ray puts it.
WebSocketPath splitEarlyData(std::string_view path) {
    const std::size_t question = path.find('?');
    if (question == std::string_view::npos) {
        return {std::string(path), 0};
    }
    std::string kept;
    bool found = false;
    std::uint32_t size = 0;
    forEachQueryPair(path.substr(question + 1), [&](std::string_view key, std::string_view value) {
        if (key == "ed") {
            found = true;
            std::uint32_t parsed = 0;
            const auto [last, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
            size = !value.empty() && error == std::errc{} && last == value.data() + value.size() ? parsed : 0;
        } else {
            kept += kept.empty() ? "" : "&";
            kept += key;
            // A pair without "=" comes with a value that views nothing.
            if (value.data() != nullptr) {
                kept += '=';
                kept += value;
            }
        }
        return true;
    });
    if (!found) {
        return {std::string(path), 0};
    }
    std::string result(path.substr(0, question));
    if (!kept.empty()) {
        result += '?';
        result += kept;
    }
    return {std::move(result), size};
}

}  // namespace

Network networkNamed(std::string_view name) {
    // "raw" is the newer Xray name of plain TCP.
    if (name.empty() || name == "tcp" || name == "raw") {
        return {};
    }
    if (name == "ws") {
        return {Transport::ws, false};
    }
    if (name == "grpc") {
        return {Transport::grpc, false};
    }
    // "h2" is V2Ray's HTTP/2 transport, which runs over TLS only; the
    // runtime's http transport is HTTP/2 with TLS and plain HTTP/1.1 without.
    if (name == "h2") {
        return {Transport::http, true};
    }
    if (name == "http") {
        return {Transport::http, false};
    }
    if (name == "httpupgrade") {
        return {Transport::httpUpgrade, false};
    }
    // QUIC always runs TLS; the runtime cannot build the transport without it.
    if (name == "quic") {
        return {Transport::quic, true};
    }
    failEmbeddedVpnConfig(unsupportedFormatMessage);
}

ordered_json transportObject(Transport transport, TransportValues values) {
    ordered_json object = objectWithCapacity(5);
    switch (transport) {
    case Transport::ws: {
        object["type"] = "ws";
        WebSocketPath path = splitEarlyData(values.path.value_or(std::string()));
        if (!path.path.empty()) {
            object["path"] = std::move(path.path);
        }
        if (values.host) {
            object["headers"] = ordered_json{{"Host", std::move(*values.host)}};
        }
        if (path.maxEarlyData > 0) {
            object["max_early_data"] = path.maxEarlyData;
            object["early_data_header_name"] = "Sec-WebSocket-Protocol";
        }
        break;
    }
    case Transport::grpc:
        object["type"] = "grpc";
        // Older links and VMess payloads give the service name as the path.
        if (values.serviceName) {
            object["service_name"] = std::move(*values.serviceName);
        } else if (values.path) {
            object["service_name"] = std::move(*values.path);
        }
        break;
    case Transport::http: {
        object["type"] = "http";
        std::vector<std::string> hosts = commaSeparated(values.host.value_or(std::string()));
        if (!hosts.empty()) {
            object["host"] = std::move(hosts);
        }
        if (values.path) {
            object["path"] = std::move(*values.path);
        }
        break;
    }
    case Transport::httpUpgrade: {
        object["type"] = "httpupgrade";
        if (values.host) {
            object["host"] = std::move(*values.host);
        }
        // Xray reads the early-data hint here too; the runtime has no early
        // data on this transport, so only the hint goes.
        std::string path = splitEarlyData(values.path.value_or(std::string())).path;
        if (!path.empty()) {
            object["path"] = std::move(path);
        }
        break;
    }
    case Transport::quic:
        object["type"] = "quic";
        break;
    case Transport::none:
        break;
    }
    return object;
}


}  // namespace embedded_vpn_config
