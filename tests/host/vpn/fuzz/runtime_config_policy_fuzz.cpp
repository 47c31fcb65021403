// Feeds arbitrary bytes to the helper's configuration check, as the
// configuration the UI hands it, and the same text to the loopback-address
// check. Neither may crash or throw, and whatever the check lets through
// must hold up to a reading of its own, written here apart from the
// helper's code: read as the runtime reads it (keys in any letter case),
// an accepted document names no setting that touches files or opens a
// listener, has no key twice, and keeps its control API on loopback.
#include "host/vpn/runtime_config_policy.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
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

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// Settings of the runtime that read or write files, download, or serve.
const std::set<std::string> kDangerous = {
    "output", "cache_file", "external_ui", "external_ui_download_url", "listen", "listen_port", "masquerade",
    "acme", "certificate_path", "key_path", "client_certificate_path", "rule_set", "geoip", "geosite", "ntp",
    "v2ray_api", "private_key_path", "data_directory", "download_url", "write_to_system",
};

// Duplicate keys, in any case, anywhere: the tree cannot show them, so the
// text is scanned through the library's event reader.
struct DuplicateFinder : nlohmann::json_sax<Json> {
    std::vector<std::set<std::string>> keys;
    bool duplicate = false;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        keys.emplace_back();
        return true;
    }
    bool key(string_t& key) override {
        duplicate = duplicate || !keys.back().insert(lower(key)).second;
        return true;
    }
    bool end_object() override {
        keys.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

void checkAccepted(std::string_view text) {
    DuplicateFinder finder;
    if (!Json::sax_parse(text.begin(), text.end(), &finder) || finder.duplicate) std::abort();
    const Json root = Json::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_discarded() || !root.is_object()) std::abort();
    std::vector<std::pair<const Json*, std::string>> pending{{&root, ""}};
    while (!pending.empty()) {
        const auto [value, parent] = pending.back();
        pending.pop_back();
        if (value->is_array()) {
            for (const Json& item : *value) pending.emplace_back(&item, parent);
        } else if (value->is_object()) {
            for (auto member = value->begin(); member != value->end(); ++member) {
                const std::string key = member.key();
                if (kDangerous.contains(lower(key))) std::abort();
                // Header names are the node's business; every other key is
                // written in lower case as the application writes it.
                if (parent != "headers" && lower(key) != key) std::abort();
                pending.emplace_back(&member.value(), key);
            }
        }
    }
    if (root.contains("inbounds")) {
        const Json& inbounds = root["inbounds"];
        if (inbounds.size() > 1) std::abort();
        for (const Json& inbound : inbounds) {
            if (inbound.value("type", std::string()) != "tun") std::abort();
        }
    }
    if (root.contains("experimental") && root["experimental"].contains("clash_api")) {
        const Json& api = root["experimental"]["clash_api"];
        if (api.contains("external_controller") && !loopbackListen(api["external_controller"].get<std::string>())) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!FindForbiddenRuntimeSetting(text).has_value()) checkAccepted(text);
    if (IsLoopbackListenAddress(text) != loopbackListen(text)) std::abort();
    return 0;
}
