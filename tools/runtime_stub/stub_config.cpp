/*
 * Turns the JSON document into a StubConfig, or throws ConfigError at the first problem, naming
 * the path where it was found. Each outbound is read on its own first, while its tag is collected.
 * Once all tags are known, group members, DNS detours and route targets are checked against them.
 * The control API settings are read last. Much of the document is only checked and not kept: the
 * result holds the outbounds and the control API settings.
 */
#include "stub_config.h"

#include "go_duration.h"

#include <nlohmann/json.hpp>

#include <array>
#include <set>

namespace quorix::runtime_stub {

namespace {

using Json = nlohmann::json;

// Only the top level is held to a fixed list of keys; unknown keys deeper in the document are not
// reported.
constexpr std::array<std::string_view, 10> kTopLevelKeys{
    "log", "dns", "ntp", "certificate", "endpoints", "inbounds",
    "outbounds", "route", "experimental", "services"};

// Outbound types the stand-in understands, with the text fields each needs
// besides server and port.
struct ProxyType {
    std::string_view type;
    std::array<std::string_view, 2> requiredText;
};
constexpr std::array<ProxyType, 6> kProxyTypes{{
    {"vless", {"uuid", ""}},
    {"vmess", {"uuid", ""}},
    {"trojan", {"password", ""}},
    {"shadowsocks", {"method", "password"}},
    {"hysteria2", {"password", ""}},
    {"tuic", {"uuid", "password"}},
}};

std::string at(const std::string& path, const std::string& key) { return path + "." + key; }

// The result points into the constant table, so it stays valid. Null means that the type is not a
// proxy, and readOutbound then tries the groups and the built-in types.
const ProxyType* findProxyType(std::string_view type) {
    for (const auto& proxy : kProxyTypes) {
        if (proxy.type == type) {
            return &proxy;
        }
    }
    return nullptr;
}

// A missing key, a value of another type and an empty string all give the same error, so callers
// can rely on getting some text.
std::string requireText(const Json& object, const std::string& key, const std::string& path) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get<std::string>().empty()) {
        throw ConfigError(at(path, key) + ": missing or not a non-empty string");
    }
    return it->get<std::string>();
}

// The key may be absent, but a JSON null counts as present and is refused.
void requireObjectIfPresent(const Json& object, const std::string& key, const std::string& path) {
    const auto it = object.find(key);
    if (it != object.end() && !it->is_object()) {
        throw ConfigError(at(path, key) + ": json: cannot unmarshal into an object");
    }
}

int requirePort(const Json& object, const std::string& key, const std::string& path) {
    const auto it = object.find(key);
    // Both "443" in quotes and 443.0 are refused, since neither is stored as a JSON integer.
    if (it == object.end() || !it->is_number_integer()) {
        throw ConfigError(at(path, key) + ": missing or not an integer");
    }
    // The range is checked on the wide value, before narrowing. Cast to int first, 4294967739
    // would typically wrap to 443 and pass as a valid port.
    const auto value = it->get<long long>();
    if (value < 1 || value > 65535) {
        throw ConfigError(at(path, key) + ": out of range 1..65535");
    }
    return static_cast<int>(value);
}

// Keeps the document's order, which matters because the first member is the initial choice of a
// group. Whether the members exist cannot be checked here, as they may be defined further down;
// parseStubConfig does that later.
std::vector<std::string> requireMembers(const Json& object, const std::string& path) {
    const auto it = object.find("outbounds");
    if (it == object.end() || !it->is_array() || it->empty()) {
        throw ConfigError(path + ".outbounds: missing or empty");
    }
    std::vector<std::string> members;
    std::set<std::string> seen;
    for (const auto& member : *it) {
        if (!member.is_string() || member.get<std::string>().empty()) {
            throw ConfigError(path + ".outbounds: members must be non-empty strings");
        }
        // insert() reports false in second when the name was already in the set.
        if (!seen.insert(member.get<std::string>()).second) {
            throw ConfigError(path + ".outbounds: duplicate member: " + member.get<std::string>());
        }
        members.push_back(member.get<std::string>());
    }
    return members;
}

// The fallback applies only when the key is absent. A present value that is not a string, such as
// the number 30, is an error. The text "0" is valid here, so a caller that needs a positive
// duration has to test for it.
std::chrono::milliseconds durationOr(const Json& object, const std::string& key,
                                     const std::string& path, std::chrono::milliseconds fallback) {
    const auto it = object.find(key);
    if (it == object.end()) {
        return fallback;
    }
    const auto parsed = it->is_string() ? parseGoDuration(it->get<std::string>()) : std::nullopt;
    if (!parsed) {
        throw ConfigError(at(path, key) + ": invalid duration");
    }
    return *parsed;
}

// The type decides which other fields are needed: proxies take a server, a port and their
// credentials, groups take members, and "direct" and "block" need only the type and tag. Any other
// type is refused at the end of the chain.
StubOutbound readOutbound(const Json& item, const std::string& path) {
    if (!item.is_object()) {
        throw ConfigError(path + ": json: cannot unmarshal into an outbound object");
    }
    StubOutbound outbound;
    outbound.type = requireText(item, "type", path);
    outbound.tag = requireText(item, "tag", path);
    requireObjectIfPresent(item, "tls", path);
    requireObjectIfPresent(item, "transport", path);

    if (const auto* proxy = findProxyType(outbound.type)) {
        outbound.server = requireText(item, "server", path);
        outbound.serverPort = requirePort(item, "server_port", path);
        for (const auto field : proxy->requiredText) {
            if (!field.empty()) {
                // Called only for its check; the returned credential is dropped and does not
                // become part of the outbound.
                requireText(item, std::string(field), path);
            }
        }
    } else if (outbound.type == "selector") {
        outbound.members = requireMembers(item, path);
        // The first member is the choice unless "default" names another one, which must itself be
        // in the list.
        outbound.defaultMember = outbound.members.front();
        if (const auto it = item.find("default"); it != item.end()) {
            if (!it->is_string()) {
                throw ConfigError(path + ".default: not a string");
            }
            outbound.defaultMember = it->get<std::string>();
            if (std::find(outbound.members.begin(), outbound.members.end(), outbound.defaultMember) ==
                outbound.members.end()) {
                throw ConfigError(path + ".default: default outbound not found: " + outbound.defaultMember);
            }
        }
    } else if (outbound.type == "urltest") {
        outbound.members = requireMembers(item, path);
        if (const auto it = item.find("url"); it != item.end()) {
            if (!it->is_string()) {
                throw ConfigError(path + ".url: not a string");
            }
            outbound.url = it->get<std::string>();
        }
        // Passing the field's current value as the fallback keeps the struct's own default when
        // the key is absent.
        outbound.interval = durationOr(item, "interval", path, outbound.interval);
        // Only checks that the text is a valid duration. The result is dropped, so the 30 minutes
        // have no effect.
        durationOr(item, "idle_timeout", path, std::chrono::minutes(30));
        // Catches "0" as well as intervals that round down to nothing: "500us" is 0.5 ms and
        // parses to 0.
        if (outbound.interval.count() <= 0) {
            throw ConfigError(path + ".interval: must be positive");
        }
        if (const auto it = item.find("tolerance"); it != item.end()) {
            // The range test runs on the wide value, so the conversion to int below cannot
            // overflow.
            if (!it->is_number_integer() || it->get<long long>() < 0 || it->get<long long>() > 65535) {
                throw ConfigError(path + ".tolerance: not a non-negative integer");
            }
            outbound.toleranceMs = it->get<int>();
        }
    } else if (outbound.type != "direct" && outbound.type != "block") {
        throw ConfigError(path + ": unknown outbound type: " + outbound.type);
    }
    return outbound;
}

// An absent key is fine, as the reference is optional. An empty name is refused too, since
// requireText keeps empty tags out of the set.
void requireKnownOutbound(const std::set<std::string>& tags, const Json& object,
                          const std::string& key, const std::string& path) {
    const auto it = object.find(key);
    if (it == object.end()) {
        return;
    }
    if (!it->is_string() || tags.count(it->get<std::string>()) == 0) {
        // dump() prints a value that is not a string as JSON, so that the message can still show
        // it.
        throw ConfigError(at(path, key) + ": outbound not found: " +
                          (it->is_string() ? it->get<std::string>() : it->dump()));
    }
}

void checkInbounds(const Json& root) {
    const auto it = root.find("inbounds");
    if (it == root.end()) {
        return;
    }
    if (!it->is_array()) {
        throw ConfigError("inbounds: json: cannot unmarshal into a list");
    }
    // Inbound tags have a set of their own, so an inbound may share its tag with an outbound.
    std::set<std::string> tags;
    for (std::size_t i = 0; i < it->size(); ++i) {
        const std::string path = "inbounds[" + std::to_string(i) + "]";
        const auto& item = (*it)[i];
        if (!item.is_object()) {
            throw ConfigError(path + ": json: cannot unmarshal into an inbound object");
        }
        requireText(item, "type", path);
        if (const auto tag = item.find("tag"); tag != item.end()) {
            if (!tag->is_string()) {
                throw ConfigError(path + ".tag: not a string");
            }
            // Tags are optional here: several inbounds may have none or an empty one, and only
            // repeated non-empty tags clash.
            if (!tag->get<std::string>().empty() && !tags.insert(tag->get<std::string>()).second) {
                throw ConfigError(path + ": duplicate inbound tag: " + tag->get<std::string>());
            }
        }
    }
}

// Needs the complete set of outbound tags, so it must run after all outbounds have been read.
// Absent sections and rules without an outbound pass.
void checkReferences(const Json& root, const std::set<std::string>& tags) {
    if (const auto dns = root.find("dns"); dns != root.end()) {
        if (!dns->is_object()) {
            throw ConfigError("dns: json: cannot unmarshal into an object");
        }
        if (const auto servers = dns->find("servers"); servers != dns->end()) {
            if (!servers->is_array()) {
                throw ConfigError("dns.servers: json: cannot unmarshal into a list");
            }
            for (std::size_t i = 0; i < servers->size(); ++i) {
                const std::string path = "dns.servers[" + std::to_string(i) + "]";
                if (!(*servers)[i].is_object()) {
                    throw ConfigError(path + ": json: cannot unmarshal into an object");
                }
                requireKnownOutbound(tags, (*servers)[i], "detour", path);
            }
        }
    }
    if (const auto route = root.find("route"); route != root.end()) {
        if (!route->is_object()) {
            throw ConfigError("route: json: cannot unmarshal into an object");
        }
        requireKnownOutbound(tags, *route, "final", "route");
        if (const auto rules = route->find("rules"); rules != route->end()) {
            if (!rules->is_array()) {
                throw ConfigError("route.rules: json: cannot unmarshal into a list");
            }
            for (std::size_t i = 0; i < rules->size(); ++i) {
                const std::string path = "route.rules[" + std::to_string(i) + "]";
                if (!(*rules)[i].is_object()) {
                    throw ConfigError(path + ": json: cannot unmarshal into an object");
                }
                requireKnownOutbound(tags, (*rules)[i], "outbound", path);
            }
        }
    }
}

// "127.0.0.1:9090", "[::1]:9090" or ":9090" (every address).
ControlApiSettings readControlApi(const Json& root) {
    // The early returns below leave "enabled" untouched, and run() starts the API only when it is
    // set. A secret without a controller address is therefore read but starts nothing.
    ControlApiSettings outbound;
    const auto experimental = root.find("experimental");
    if (experimental == root.end()) {
        return outbound;
    }
    if (!experimental->is_object()) {
        throw ConfigError("experimental: json: cannot unmarshal into an object");
    }
    const auto clash = experimental->find("clash_api");
    if (clash == experimental->end()) {
        return outbound;
    }
    if (!clash->is_object()) {
        throw ConfigError("experimental.clash_api: json: cannot unmarshal into an object");
    }
    if (const auto secret = clash->find("secret"); secret != clash->end()) {
        if (!secret->is_string()) {
            throw ConfigError("experimental.clash_api.secret: not a string");
        }
        outbound.secret = secret->get<std::string>();
    }
    const auto controller = clash->find("external_controller");
    if (controller == clash->end()) {
        return outbound;
    }
    if (!controller->is_string()) {
        throw ConfigError("experimental.clash_api.external_controller: not a string");
    }
    const std::string address = controller->get<std::string>();
    if (address.empty()) {
        return outbound;
    }
    // Splits at the last colon because an IPv6 host contains colons itself: "[::1]:9090" becomes
    // "[::1]" and "9090".
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) {
        throw ConfigError("experimental.clash_api.external_controller: missing port");
    }
    std::string host = address.substr(0, colon);
    // The brackets only separate the address from the port, so "[::1]" is stored as "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const std::string portText = address.substr(colon + 1);
    int port = 0;
    // At most five digits are accepted, so the sum cannot exceed 99999 and fits in an int; the
    // range check below then refuses anything above 65535.
    bool digits = !portText.empty() && portText.size() <= 5;
    for (const char c : portText) {
        // Once a character is not a digit the flag stays false and the number stops growing:
        // "90a1" stops at 90 and is refused.
        digits = digits && c >= '0' && c <= '9';
        port = digits ? port * 10 + (c - '0') : port;
    }
    if (!digits || port < 1 || port > 65535) {
        throw ConfigError("experimental.clash_api.external_controller: invalid port");
    }
    outbound.enabled = true;
    outbound.host = host.empty() ? "0.0.0.0" : host;
    outbound.port = port;
    return outbound;
}

}  // namespace

ConfigError::ConfigError(const std::string& detail) : std::runtime_error("decode config: " + detail) {}

StubConfig parseStubConfig(std::string_view documentText) {
    Json root;
    try {
        // The library's parse error is turned into a ConfigError, the type that check() and run()
        // catch.
        root = Json::parse(documentText);
    } catch (const Json::parse_error& error) {
        throw ConfigError(std::string("json: ") + error.what());
    }
    if (!root.is_object()) {
        throw ConfigError("json: the document is not an object");
    }
    for (const auto& [key, value] : root.items()) {
        if (std::find(kTopLevelKeys.begin(), kTopLevelKeys.end(), key) == kTopLevelKeys.end()) {
            throw ConfigError("json: unknown field \"" + key + "\"");
        }
    }

    StubConfig config;
    std::set<std::string> tags;
    if (const auto outbounds = root.find("outbounds"); outbounds != root.end()) {
        if (!outbounds->is_array()) {
            throw ConfigError("outbounds: json: cannot unmarshal into a list");
        }
        for (std::size_t i = 0; i < outbounds->size(); ++i) {
            auto outbound = readOutbound((*outbounds)[i], "outbounds[" + std::to_string(i) + "]");
            // Tags must be unique because groups, rules and ProxyState's index all refer to
            // outbounds by tag alone.
            if (!tags.insert(outbound.tag).second) {
                throw ConfigError("outbounds[" + std::to_string(i) + "]: duplicate outbound tag: " + outbound.tag);
            }
            config.outbounds.push_back(std::move(outbound));
        }
    }
    // A second pass, because a group may list an outbound that is defined after it.
    for (const auto& outbound : config.outbounds) {
        for (const auto& member : outbound.members) {
            if (tags.count(member) == 0) {
                throw ConfigError("outbound " + outbound.tag + ": dependency outbound not found: " + member);
            }
            // Catches only a group that names itself. Groups that contain each other are accepted
            // here, and ProxyState::resolveLeaf limits how deep it follows them.
            if (member == outbound.tag) {
                throw ConfigError("outbound " + outbound.tag + ": a group cannot contain itself");
            }
        }
    }
    checkInbounds(root);
    checkReferences(root, tags);
    config.controlApi = readControlApi(root);
    return config;
}

}  // namespace quorix::runtime_stub
