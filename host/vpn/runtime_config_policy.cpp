#include "runtime_config_policy.h"

#include "secure_wipe.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <vector>

namespace quorix::vpn {

namespace {

using Json = nlohmann::json;

// The configuration carries node credentials and the control secret:
// zero every string of the parsed copy before the tree is freed. The walk
// keeps its own list instead of recursing: the unprivileged side chooses the
// nesting, and a million levels fit in one frame, far more than the helper's
// stack holds calls.
void WipeStrings(Json& root) {
    std::vector<Json*> pending{&root};
    while (!pending.empty()) {
        Json& value = *pending.back();
        pending.pop_back();
        if (value.is_string()) {
            WipeText(value.get_ref<std::string&>());
        } else if (value.is_structured()) {
            for (auto& child : value) pending.push_back(&child);
        }
    }
}

class ScopedJsonWipe {
public:
    explicit ScopedJsonWipe(Json& value) : _value(value) {}
    ~ScopedJsonWipe() { WipeStrings(_value); }
    ScopedJsonWipe(const ScopedJsonWipe&) = delete;
    ScopedJsonWipe& operator=(const ScopedJsonWipe&) = delete;

private:
    Json& _value;
};

const Json* Member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool IsLoopbackIpv4(std::string_view host) {
    int octets[4] = {};
    const char* cursor = host.data();
    const char* const end = host.data() + host.size();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (cursor == end || *cursor != '.') return false;
            ++cursor;
        }
        if (cursor == end || *cursor < '0' || *cursor > '9') return false;
        const auto [next, failure] = std::from_chars(cursor, end, octets[i]);
        if (failure != std::errc() || octets[i] > 255 || next - cursor > 3) return false;
        cursor = next;
    }
    return cursor == end && octets[0] == 127;
}

// An inbound that serves connections. The tun inbound is the tunnel itself
// and listens nowhere; every other kind must stay on loopback.
std::optional<std::string_view> CheckInbounds(const Json& root) {
    const Json* inbounds = Member(root, "inbounds");
    if (inbounds == nullptr) return std::nullopt;
    if (!inbounds->is_array()) return "config_refused_inbound";
    for (const Json& inbound : *inbounds) {
        const Json* type = Member(inbound, "type");
        if (type != nullptr && type->is_string() && type->get_ref<const std::string&>() == "tun") continue;
        const Json* listen = Member(inbound, "listen");
        if (listen == nullptr || !listen->is_string()) return "config_refused_inbound";
        // A bare address here, unlike the controller's "host:port".
        const auto& address = listen->get_ref<const std::string&>();
        const bool loopback = address == "::1" || IsLoopbackIpv4(address);
        if (!loopback) return "config_refused_inbound";
    }
    return std::nullopt;
}

std::optional<std::string_view> CheckRuleSets(const Json& root) {
    const Json* route = Member(root, "route");
    const Json* ruleSets = route != nullptr ? Member(*route, "rule_set") : nullptr;
    if (ruleSets == nullptr) return std::nullopt;
    if (!ruleSets->is_array()) return "config_refused_local_rule_set";
    for (const Json& ruleSet : *ruleSets) {
        const Json* type = Member(ruleSet, "type");
        // The runtime reads a rule set of type "local" from any path it is given.
        if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>() == "local") {
            return "config_refused_local_rule_set";
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> CheckExperimental(const Json& root) {
    const Json* experimental = Member(root, "experimental");
    if (experimental == nullptr) return std::nullopt;
    if (Member(*experimental, "cache_file") != nullptr) return "config_refused_cache_file";
    const Json* clashApi = Member(*experimental, "clash_api");
    if (clashApi == nullptr) return std::nullopt;
    if (Member(*clashApi, "external_ui") != nullptr) return "config_refused_external_ui";
    const Json* controller = Member(*clashApi, "external_controller");
    if (controller != nullptr &&
        (!controller->is_string() || !IsLoopbackListenAddress(controller->get_ref<const std::string&>()))) {
        return "config_refused_external_controller";
    }
    return std::nullopt;
}

}  // namespace

bool IsLoopbackListenAddress(std::string_view address) {
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == address.size()) return false;
    const auto port = address.substr(colon + 1);
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
    const auto host = address.substr(0, colon);
    return host == "[::1]" || IsLoopbackIpv4(host);
}

std::optional<std::string_view> FindForbiddenRuntimeSetting(std::string_view config) {
    Json root = Json::parse(config.begin(), config.end(), nullptr, false);
    ScopedJsonWipe wipe(root);
    if (root.is_discarded() || !root.is_object()) return "config_refused_not_json";
    if (const Json* log = Member(root, "log"); log != nullptr && Member(*log, "output") != nullptr) {
        return "config_refused_log_output";
    }
    if (auto refused = CheckExperimental(root)) return refused;
    if (auto refused = CheckRuleSets(root)) return refused;
    return CheckInbounds(root);
}

}  // namespace quorix::vpn
