#include "runtime_config_shape.h"

#include "runtime_config_policy.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

namespace quorix::vpn {

namespace {

using Json = nlohmann::json;

// Why the document was refused; the first reason found is the one logged.
struct Verdict {
    std::string_view stage;

    bool fail(std::string_view reason) {
        if (stage.empty()) stage = reason;
        return false;
    }
};

using Rule = bool (*)(const Json&, Verdict&);

struct Field {
    std::string_view key;
    Rule rule;
};

// Every key of `value` must be one of `fields`, spelt exactly so, and its
// value must pass that field's rule. A key may be left out: what the
// runtime then does by default neither touches a file nor opens a port.
bool Object(const Json& value, std::span<const Field> fields, Verdict& verdict) {
    if (!value.is_object()) return verdict.fail(kRefusedValue);
    for (auto member = value.begin(); member != value.end(); ++member) {
        const auto field =
            std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.key == member.key(); });
        if (field == fields.end()) return verdict.fail(kRefusedUnknownSetting);
        if (!field->rule(member.value(), verdict)) return verdict.fail(kRefusedValue);
    }
    return true;
}

template <const auto& fields>
bool ObjectOf(const Json& value, Verdict& verdict) {
    return Object(value, fields, verdict);
}

// Objects whose shape depends on their "type" (or "action"), which must be
// there and be one of the listed kinds.
struct Kind {
    std::string_view name;
    std::span<const Field> fields;
    // A key this kind must have (a rule's condition), empty for none.
    const char* required = "";
    // A check across the object's keys, after each key passed its own.
    bool (*whole)(const Json&) = nullptr;
};

bool Tagged(const Json& value, const char* discriminator, std::span<const Kind> kinds, Verdict& verdict) {
    if (!value.is_object()) return false;
    const auto found = value.find(discriminator);
    if (found == value.end() || !found->is_string()) return false;
    const auto& name = found->get_ref<const std::string&>();
    for (const Kind& kind : kinds) {
        if (kind.name != name) continue;
        if (*kind.required != '\0' && !value.contains(kind.required)) return false;
        return Object(value, kind.fields, verdict) && (kind.whole == nullptr || kind.whole(value));
    }
    return false;
}

// ---- values ------------------------------------------------------------

const std::string& TextOf(const Json& value) { return value.get_ref<const std::string&>(); }

bool Text(const Json& value, Verdict&) { return value.is_string(); }
bool Flag(const Json& value, Verdict&) { return value.is_boolean(); }
bool IsTrue(const Json& value, Verdict&) { return value.is_boolean() && value.get<bool>(); }

bool InRange(const Json& value, std::uint64_t lowest, std::uint64_t highest) {
    if (!value.is_number_unsigned()) return false;
    const auto number = value.get<std::uint64_t>();
    return number >= lowest && number <= highest;
}

bool Port(const Json& value, Verdict&) { return InRange(value, 1, 65535); }
bool DnsPort(const Json& value, Verdict&) { return InRange(value, 53, 53); }
bool Count(const Json& value, Verdict&) { return InRange(value, 0, 65535); }
bool Mtu(const Json& value, Verdict&) { return InRange(value, 576, 65535); }
bool EarlyData(const Json& value, Verdict&) { return InRange(value, 0, 0xffffffff); }

bool OneOf(const Json& value, std::initializer_list<std::string_view> allowed) {
    return value.is_string() && std::find(allowed.begin(), allowed.end(), TextOf(value)) != allowed.end();
}

bool TextList(const Json& value, Verdict&) {
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& item) { return item.is_string(); });
}

// A list with at least one entry, none of them empty (the runtime's domain
// matcher takes an empty name as matching everything, or worse).
bool NonEmptyTextList(const Json& value, Verdict& verdict) {
    return TextList(value, verdict) && !value.empty() &&
           std::none_of(value.begin(), value.end(), [](const Json& item) { return item.get_ref<const std::string&>().empty(); });
}

// "3m", "30m", "500ms": a count and one unit, as the builders write them.
bool Duration(const Json& value, Verdict&) {
    if (!value.is_string()) return false;
    const std::string& text = TextOf(value);
    const auto digits = text.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string::npos || digits > 6) return false;
    const std::string_view unit = std::string_view(text).substr(digits);
    return unit == "ms" || unit == "s" || unit == "m" || unit == "h";
}

// The connectivity-check address the groups test against: a web address,
// never a file or anything else the runtime might fetch as root.
bool WebAddress(const Json& value, Verdict&) {
    return value.is_string() && (TextOf(value).starts_with("https://") || TextOf(value).starts_with("http://"));
}

// "quorix-node-7": the prefix, then a number without a leading zero.
bool Numbered(const Json& value, std::string_view prefix) {
    if (!value.is_string() || !TextOf(value).starts_with(prefix)) return false;
    const std::string_view number = std::string_view(TextOf(value)).substr(prefix.size());
    return !number.empty() && number.size() <= 6 && number.front() != '0' &&
           number.find_first_not_of("0123456789") == std::string_view::npos;
}

bool NodeTag(const Json& value, Verdict&) { return Numbered(value, "quorix-node-"); }

bool GroupMember(const Json& value) {
    return Numbered(value, "quorix-node-") || OneOf(value, {"quorix-auto", "quorix-measurement-sentinel"});
}

bool Members(const Json& value, Verdict&) {
    return value.is_array() && !value.empty() && std::all_of(value.begin(), value.end(), GroupMember);
}

bool SelectorDefault(const Json& value, Verdict&) { return GroupMember(value); }
bool UrlTestTag(const Json& value, Verdict&) {
    return OneOf(value, {"quorix-auto"}) || Numbered(value, "quorix-probe-");
}

// HTTP header names a node's transport sends, each with one text value.
bool Headers(const Json& value, Verdict&) {
    if (!value.is_object()) return false;
    for (auto header = value.begin(); header != value.end(); ++header) {
        const std::string& name = header.key();
        const bool token = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        });
        if (!token || !header.value().is_string()) return false;
    }
    return true;
}

bool Controller(const Json& value, Verdict& verdict) {
    if (!value.is_string() || !IsLoopbackListenAddress(TextOf(value))) return verdict.fail(kRefusedExternalController);
    return true;
}

#define QUORIX_TEXT_RULE(name, ...) \
    bool name(const Json& value, Verdict&) { return OneOf(value, {__VA_ARGS__}); }
QUORIX_TEXT_RULE(BootstrapDns, "bootstrap-dns")
QUORIX_TEXT_RULE(RouteSelector, "quorix-route")
QUORIX_TEXT_RULE(DirectTag, "direct")
QUORIX_TEXT_RULE(SentinelTag, "quorix-measurement-sentinel")
QUORIX_TEXT_RULE(TunTag, "quorix-tun")
QUORIX_TEXT_RULE(TunStack, "mixed", "system", "gvisor")
QUORIX_TEXT_RULE(DnsFinal, "vezuzi-dns", "bootstrap-dns")
QUORIX_TEXT_RULE(VezuziDns, "vezuzi-dns")
QUORIX_TEXT_RULE(RouteFinal, "quorix-route", "direct")
QUORIX_TEXT_RULE(Salamander, "salamander")
QUORIX_TEXT_RULE(ShadowsocksPlugin, "obfs-local", "v2ray-plugin")
QUORIX_TEXT_RULE(TransportHttp, "http")
QUORIX_TEXT_RULE(TransportWs, "ws")
QUORIX_TEXT_RULE(TransportGrpc, "grpc")
QUORIX_TEXT_RULE(TransportUpgrade, "httpupgrade")
QUORIX_TEXT_RULE(TransportQuic, "quic")
#undef QUORIX_TEXT_RULE

bool HostOrHosts(const Json& value, Verdict& verdict) { return value.is_string() || TextList(value, verdict); }

// A Shadowsocks plug-in's options ("obfs=http;obfs-host=example.com") name
// only what the application passes on for that plug-in: the runtime reads
// some options as files (v2ray-plugin's "cert"), as root. No escapes, no
// empty names.
bool PluginOptionsFit(const Json& outbound) {
    const auto options = outbound.find("plugin_opts");
    if (options == outbound.end()) return true;
    const auto plugin = outbound.find("plugin");
    if (plugin == outbound.end()) return false;
    static constexpr std::string_view kObfsOptions[] = {"obfs", "obfs-host"};
    static constexpr std::string_view kV2rayOptions[] = {"mode", "host", "path", "tls", "mux"};
    const std::span<const std::string_view> allowed =
        TextOf(*plugin) == "obfs-local" ? std::span<const std::string_view>(kObfsOptions) : kV2rayOptions;
    const std::string_view text = TextOf(*options);
    if (text.find('\\') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(';', start), text.size());
        const std::string_view option = text.substr(start, end - start);
        const std::string_view name = option.substr(0, option.find('='));
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) return false;
        start = end + 1;
    }
    return true;
}

// ---- node outbounds ----------------------------------------------------

constexpr Field kUtls[] = {{"enabled", Flag}, {"fingerprint", Text}};
constexpr Field kReality[] = {{"enabled", Flag}, {"public_key", Text}, {"short_id", Text}};
constexpr Field kTls[] = {
    {"enabled", Flag},  {"server_name", Text},         {"insecure", Flag},
    {"alpn", TextList}, {"utls", ObjectOf<kUtls>}, {"reality", ObjectOf<kReality>},
};

constexpr Field kWsTransport[] = {
    {"type", TransportWs}, {"path", Text}, {"headers", Headers}, {"max_early_data", EarlyData},
    {"early_data_header_name", Text},
};
constexpr Field kHttpTransport[] = {
    {"type", TransportHttp}, {"host", TextList}, {"path", Text}, {"method", Text}, {"headers", Headers},
};
constexpr Field kGrpcTransport[] = {{"type", TransportGrpc}, {"service_name", Text}};
constexpr Field kUpgradeTransport[] = {
    {"type", TransportUpgrade}, {"host", HostOrHosts}, {"path", Text}, {"headers", Headers},
};
constexpr Field kQuicTransport[] = {{"type", TransportQuic}};
constexpr Kind kTransports[] = {
    {"ws", kWsTransport}, {"http", kHttpTransport}, {"grpc", kGrpcTransport},
    {"httpupgrade", kUpgradeTransport}, {"quic", kQuicTransport},
};
bool Transport(const Json& value, Verdict& verdict) { return Tagged(value, "type", kTransports, verdict); }

constexpr Field kObfs[] = {{"type", Salamander}, {"password", Text}};

constexpr Field kVless[] = {
    {"type", Text},    {"tag", NodeTag},  {"server", Text},          {"server_port", Port},
    {"domain_resolver", BootstrapDns},    {"uuid", Text},            {"flow", Text},
    {"tls", ObjectOf<kTls>},              {"transport", Transport},
};
constexpr Field kVmess[] = {
    {"type", Text},    {"tag", NodeTag},  {"server", Text},          {"server_port", Port},
    {"domain_resolver", BootstrapDns},    {"uuid", Text},            {"security", Text},
    {"alter_id", Count},                  {"tls", ObjectOf<kTls>},   {"transport", Transport},
};
constexpr Field kTrojan[] = {
    {"type", Text},    {"tag", NodeTag},  {"server", Text},          {"server_port", Port},
    {"domain_resolver", BootstrapDns},    {"password", Text},        {"tls", ObjectOf<kTls>},
    {"transport", Transport},
};
constexpr Field kShadowsocks[] = {
    {"type", Text},    {"tag", NodeTag},  {"server", Text},          {"server_port", Port},
    {"domain_resolver", BootstrapDns},    {"method", Text},          {"password", Text},
    {"plugin", ShadowsocksPlugin},        {"plugin_opts", Text},
};
constexpr Field kHysteria2[] = {
    {"type", Text},    {"tag", NodeTag},  {"server", Text},          {"server_port", Port},
    {"domain_resolver", BootstrapDns},    {"password", Text},        {"tls", ObjectOf<kTls>},
    {"obfs", ObjectOf<kObfs>},
};
constexpr Field kTuic[] = {
    {"type", Text},    {"tag", NodeTag},  {"server", Text},          {"server_port", Port},
    {"domain_resolver", BootstrapDns},    {"uuid", Text},            {"password", Text},
    {"congestion_control", Text},         {"udp_relay_mode", Text},  {"tls", ObjectOf<kTls>},
};

// ---- groups and fixed outbounds -----------------------------------------

constexpr Field kBlock[] = {{"type", Text}, {"tag", SentinelTag}};
constexpr Field kDirect[] = {{"type", Text}, {"tag", DirectTag}};
constexpr Field kUrlTest[] = {
    {"type", Text},        {"tag", UrlTestTag},     {"outbounds", Members},
    {"url", WebAddress},   {"interval", Duration},  {"tolerance", Count},
    {"idle_timeout", Duration},                     {"interrupt_exist_connections", Flag},
};
constexpr Field kSelector[] = {
    {"type", Text},         {"tag", RouteSelector},         {"outbounds", Members},
    {"default", SelectorDefault},                           {"interrupt_exist_connections", Flag},
};
constexpr Kind kOutbounds[] = {
    {"vless", kVless},     {"vmess", kVmess},         {"trojan", kTrojan},
    {"shadowsocks", kShadowsocks, "", PluginOptionsFit},
    {"hysteria2", kHysteria2}, {"tuic", kTuic},       {"block", kBlock},       {"direct", kDirect},
    {"urltest", kUrlTest}, {"selector", kSelector},
};
bool Outbounds(const Json& value, Verdict& verdict) {
    if (!value.is_array()) return false;
    return std::all_of(value.begin(), value.end(),
                       [&](const Json& outbound) { return Tagged(outbound, "type", kOutbounds, verdict); });
}

// ---- the tunnel interface ----------------------------------------------

constexpr Field kTun[] = {
    {"type", Text},          {"tag", TunTag},         {"address", TextList},        {"mtu", Mtu},
    {"auto_route", Flag},    {"strict_route", Flag},  {"stack", TunStack},
    {"include_package", TextList},                    {"exclude_package", TextList},
};
constexpr Kind kInbounds[] = {{"tun", kTun}};
// The tunnel itself, or nothing (the measurement document); never a second
// inbound, which could only be a listener.
bool Inbounds(const Json& value, Verdict& verdict) {
    return value.is_array() && value.size() <= 1 &&
           std::all_of(value.begin(), value.end(),
                       [&](const Json& inbound) { return Tagged(inbound, "type", kInbounds, verdict); });
}

// ---- DNS, route, control API, log ---------------------------------------

constexpr Field kDnsTls[] = {{"enabled", Flag}, {"server_name", Text}};
constexpr Field kLocalDns[] = {{"type", Text}, {"tag", BootstrapDns}};
constexpr Field kHttpsDns[] = {
    {"type", Text},   {"tag", VezuziDns},  {"server", Text},             {"server_port", Port},
    {"path", Text},   {"detour", RouteSelector},                         {"tls", ObjectOf<kDnsTls>},
};
constexpr Kind kDnsServers[] = {{"local", kLocalDns}, {"https", kHttpsDns}};
bool DnsServers(const Json& value, Verdict& verdict) {
    return value.is_array() && std::all_of(value.begin(), value.end(), [&](const Json& server) {
               return Tagged(server, "type", kDnsServers, verdict);
           });
}
constexpr Field kDns[] = {{"reverse_mapping", Flag}, {"servers", DnsServers}, {"final", DnsFinal}};

// A rule with no condition would match everything: the direct rule must
// name at least one suffix.
constexpr Field kHijackDnsRule[] = {{"port", DnsPort}, {"action", Text}};
constexpr Field kDirectRule[] = {{"domain_suffix", NonEmptyTextList}, {"action", Text}, {"outbound", DirectTag}};
constexpr Kind kRules[] = {{"hijack-dns", kHijackDnsRule, "port"}, {"route", kDirectRule, "domain_suffix"}};
bool Rules(const Json& value, Verdict& verdict) {
    return value.is_array() &&
           std::all_of(value.begin(), value.end(), [&](const Json& rule) { return Tagged(rule, "action", kRules, verdict); });
}
constexpr Field kRoute[] = {
    {"default_domain_resolver", BootstrapDns}, {"auto_detect_interface", Flag}, {"rules", Rules},
    {"final", RouteFinal},
};

constexpr Field kClashApi[] = {{"external_controller", Controller}, {"secret", Text}};
// A controller without a secret would let every local account steer the
// runtime (and have it fetch addresses outside the tunnel, as root).
bool ClashApi(const Json& value, Verdict& verdict) {
    if (!Object(value, kClashApi, verdict)) return false;
    if (!value.contains("external_controller")) return true;
    const auto secret = value.find("secret");
    if (secret == value.end() || TextOf(*secret).empty()) return verdict.fail(kRefusedExternalController);
    return true;
}
constexpr Field kExperimental[] = {{"clash_api", ClashApi}};
constexpr Field kLog[] = {{"disabled", IsTrue}};

constexpr Field kDocument[] = {
    {"log", ObjectOf<kLog>},          {"dns", ObjectOf<kDns>},     {"inbounds", Inbounds},
    {"outbounds", Outbounds},         {"experimental", ObjectOf<kExperimental>},
    {"route", ObjectOf<kRoute>},
};

// With the tunnel up, traffic goes through the route selector: a document
// with the tun inbound and any other final outbound would show the user a
// connected VPN that carries nothing.
bool TunnelRoutesThroughSelector(const Json& document) {
    const auto inbounds = document.find("inbounds");
    if (inbounds == document.end() || inbounds->empty()) return true;
    const auto route = document.find("route");
    if (route == document.end()) return false;
    const auto final = route->find("final");
    return final != route->end() && TextOf(*final) == "quorix-route";
}

}  // namespace

std::optional<std::string_view> FindDepartureFromShape(const Json& document) {
    Verdict verdict;
    if (!document.is_object()) return kRefusedNotJson;
    if (!Object(document, kDocument, verdict)) return verdict.stage.empty() ? kRefusedValue : verdict.stage;
    if (!TunnelRoutesThroughSelector(document)) return kRefusedValue;
    return std::nullopt;
}

}  // namespace quorix::vpn
