// Feeds arbitrary bytes to the helper's configuration check, as the
// configuration the UI hands it, and the same text to the loopback-address
// check. Neither may crash or throw; both must agree with a plain reading of
// the documented rules, written here separately from the helper's code.
#include "host/vpn/runtime_config_policy.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace quorix::vpn;
using Json = nlohmann::json;

namespace {

// "127.x.y.z", each part one to three digits and at most 255.
bool loopbackIpv4(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t dot; (dot = host.find('.', start)) != std::string_view::npos; start = dot + 1) {
        parts.push_back(host.substr(start, dot - start));
    }
    parts.push_back(host.substr(start));
    if (parts.size() != 4) return false;
    int values[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (parts[i].empty() || parts[i].size() > 3) return false;
        for (const char c : parts[i]) {
            if (c < '0' || c > '9') return false;
            values[i] = values[i] * 10 + (c - '0');
        }
        if (values[i] > 255) return false;
    }
    return values[0] == 127;
}

bool loopbackListen(std::string_view address) {
    const std::size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view port = address.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    for (const char c : port) {
        if (c < '0' || c > '9') return false;
    }
    const std::string_view host = address.substr(0, colon);
    return host == "[::1]" || loopbackIpv4(host);
}

bool has(const Json& value, const char* key) { return value.is_object() && value.contains(key); }

std::optional<std::string_view> expected(std::string_view text) {
    const Json root = Json::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_discarded() || !root.is_object()) return "config_refused_not_json";
    if (has(root, "log") && has(root["log"], "output")) return "config_refused_log_output";
    if (has(root, "experimental")) {
        const Json& experimental = root["experimental"];
        if (has(experimental, "cache_file")) return "config_refused_cache_file";
        if (has(experimental, "clash_api")) {
            const Json& api = experimental["clash_api"];
            if (has(api, "external_ui")) return "config_refused_external_ui";
            if (has(api, "external_controller")) {
                const Json& controller = api["external_controller"];
                if (!controller.is_string() || !loopbackListen(controller.get<std::string>())) {
                    return "config_refused_external_controller";
                }
            }
        }
    }
    if (has(root, "route") && has(root["route"], "rule_set")) {
        const Json& sets = root["route"]["rule_set"];
        if (!sets.is_array()) return "config_refused_local_rule_set";
        for (const Json& set : sets) {
            if (!has(set, "type") || !set["type"].is_string() || set["type"] == "local") {
                return "config_refused_local_rule_set";
            }
        }
    }
    if (has(root, "inbounds")) {
        const Json& inbounds = root["inbounds"];
        if (!inbounds.is_array()) return "config_refused_inbound";
        for (const Json& inbound : inbounds) {
            if (has(inbound, "type") && inbound["type"] == "tun") continue;
            if (!has(inbound, "listen") || !inbound["listen"].is_string()) return "config_refused_inbound";
            const std::string listen = inbound["listen"].get<std::string>();
            if (listen != "::1" && !loopbackIpv4(listen)) return "config_refused_inbound";
        }
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (FindForbiddenRuntimeSetting(text) != expected(text)) std::abort();
    if (IsLoopbackListenAddress(text) != loopbackListen(text)) std::abort();
    return 0;
}
