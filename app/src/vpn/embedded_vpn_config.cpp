/*
 * Builds two JSON documents for the tunnel runtime from a list of node links: one that carries
 * traffic and one that only measures delays. Both turn each link into an outbound tagged by its
 * place in the list and pair it with a probe group. The connection document adds a tun inbound,
 * DNS, routing rules and a selector that chooses between the automatic group and single nodes.
 * Sections refer to each other by tag alone, so a tag must be spelled the same wherever it is
 * used. The controller reads node tags back as list positions, so links must be passed in the
 * order of its own node list.
 */
#include "embedded_vpn_config.h"

#include "embedded_vpn_config_json.h"
#include "embedded_vpn_config_outbound.h"
#include "vpn_outbound_tags.h"

#include <build_settings.h>

#include <algorithm>
#include <string_view>
#include <vector>

using embedded_vpn_config::objectWithCapacity;
using nlohmann::ordered_json;

namespace {

namespace settings = quorix::build_settings;

constexpr const char16_t* noConnectionProfilesMessage = u"Нет доступных профилей для подключения.";
constexpr const char16_t* selectedServerGoneMessage = u"Выбранный сервер больше недоступен.";
constexpr const char16_t* noIncludedApplicationsMessage = u"Выберите хотя бы одно приложение для режима «только через VPN».";
constexpr const char16_t* noMeasurementProfilesMessage = u"Нет доступных профилей для измерения.";

// Differs from the node prefix, so a probe's tag is not mistaken for a node's when the controller
// looks up the actual node.
constexpr const char* probeTagPrefix = "quorix-probe-";
constexpr const char* sentinelTag = "quorix-measurement-sentinel";
constexpr const char* tunInboundTag = "quorix-tun";
constexpr const char* directTag = "direct";
constexpr const char* bootstrapDnsTag = "bootstrap-dns";
constexpr const char* vezuziDnsTag = "vezuzi-dns";

// How a URL-test group tests its members. The connection document re-tests
// every few minutes and switches only for a clear gain; the measurement
// document is read once, so its groups test at start and then rarely, and
// report even 1 ms differences.
struct UrlTestTiming {
    const char* interval;
    int tolerance;
};
// With a tolerance of 50, a group using a node at 100 ms stays there when another shows 60 ms, but
// moves when one shows 40 ms.
constexpr UrlTestTiming connectionTiming{"3m", 50};
constexpr UrlTestTiming measurementTiming{"30m", 1};

std::string toUtf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

ordered_json urlTestGroup(std::string tag, ordered_json members, const UrlTestTiming& timing) {
    ordered_json group = objectWithCapacity(8);
    group["type"] = "urltest";
    group["tag"] = std::move(tag);
    group["outbounds"] = std::move(members);
    group["url"] = settings::connectivityCheckUrl;
    group["interval"] = timing.interval;
    group["tolerance"] = timing.tolerance;
    group["idle_timeout"] = "30m";
    // When the group finds a better node, connections already open stay on the old one. The
    // selector below does the opposite.
    group["interrupt_exist_connections"] = false;
    return group;
}

// keyCount includes the type and tag set here: a caller that adds three more keys passes 5.
ordered_json taggedObject(const char* type, const char* tag, std::size_t keyCount = 2) {
    ordered_json object = objectWithCapacity(keyCount);
    object["type"] = type;
    object["tag"] = tag;
    return object;
}

// The two lists run in parallel: tags[i] names outbounds[i]. They are kept apart because the
// outbounds are moved into the document while the tags are still needed for the groups and the
// selector.
struct ParsedNodes {
    std::vector<std::string> tags;
    std::vector<ordered_json> outbounds;
};

// One outbound per link, tagged by 1-based position; the first bad link
// aborts with its own message.
ParsedNodes parseNodes(const QStringList& nodeUris) {
    ParsedNodes nodes;
    nodes.tags.reserve(static_cast<std::size_t>(nodeUris.size()));
    nodes.outbounds.reserve(static_cast<std::size_t>(nodeUris.size()));
    for (qsizetype i = 0; i < nodeUris.size(); ++i) {
        std::string tag = vpn_outbound_tags::nodePrefix + std::to_string(i + 1);
        // The parser gets a view into these bytes, so they need a named variable that lives until
        // the call returns.
        const QByteArray link = nodeUris[i].toUtf8();
        nodes.outbounds.push_back(embedded_vpn_config::_parseOutbound(
            std::string_view(link.constData(), static_cast<std::size_t>(link.size())), tag));
        // Moved only now, because the parse above still needed the tag.
        nodes.tags.push_back(std::move(tag));
    }
    return nodes;
}

// Keeps node N under periodic test next to an always-failing partner, so the
// runtime records node N's delay whatever the automatic group is doing.
std::vector<ordered_json> probeGroups(const std::vector<std::string>& nodeTags, const UrlTestTiming& timing) {
    std::vector<ordered_json> groups;
    groups.reserve(nodeTags.size());
    for (std::size_t i = 0; i < nodeTags.size(); ++i) {
        // Group and node share their number: "quorix-probe-3" tests "quorix-node-3" beside the
        // sentinel. The sentinel must therefore be among the outbounds of each document that uses
        // these groups.
        ordered_json members = ordered_json::array({nodeTags[i], sentinelTag});
        groups.push_back(urlTestGroup(probeTagPrefix + std::to_string(i + 1), std::move(members), timing));
    }
    return groups;
}

// Trimmed, lower case, no empties, first occurrence of each kept in place.
ordered_json cleanedDirectDomainSuffixes(const QStringList& suffixes) {
    QStringList cleaned;
    for (const QString& suffix : suffixes) {
        QString value = suffix.trimmed().toLower();
        // " Local ", "local" and an empty entry leave just "local". Cleaning comes before the
        // comparison, so spellings that differ in case or outer spaces count as one.
        if (!value.isEmpty() && !cleaned.contains(value)) {
            cleaned.append(std::move(value));
        }
    }
    ordered_json list = ordered_json::array();
    for (const QString& suffix : cleaned) {
        list.push_back(toUtf8(suffix));
    }
    return list;
}

ordered_json connectionDns() {
    ordered_json vezuziDns = taggedObject("https", vezuziDnsTag, 7);
    // Given as an address, so reaching the resolver needs no lookup first. The name its
    // certificate is checked against is set separately in the tls part.
    vezuziDns["server"] = "1.1.1.1";
    vezuziDns["server_port"] = 443;
    vezuziDns["path"] = "/dns-query";
    // Sends the lookups themselves through the tunnel, along whatever route the selector currently
    // uses.
    vezuziDns["detour"] = vpn_outbound_tags::routeSelector;
    ordered_json tls = objectWithCapacity(2);
    tls["enabled"] = true;
    tls["server_name"] = settings::vezuziDnsServerName;
    vezuziDns["tls"] = std::move(tls);

    ordered_json dns = objectWithCapacity(3);
    // Packets from the tun interface carry addresses, not names. Remembering which name an address
    // was answered for gives the domain suffix rule something to match.
    dns["reverse_mapping"] = true;
    dns["servers"] = ordered_json::array({taggedObject("local", bootstrapDnsTag), std::move(vezuziDns)});
    dns["final"] = vezuziDnsTag;
    return dns;
}

ordered_json tunInbound(const QStringList& packageIds, bool applicationRoutingEnabled,
                        VpnApplicationRoutingMode applicationRoutingMode) {
    ordered_json tun = taggedObject("tun", tunInboundTag, 8);
    // One IPv4 and one IPv6 address, so that the automatic routes can cover both families.
    tun["address"] = ordered_json::array({"172.19.0.1/30", "fdfe:dcba:9876::1/126"});
    tun["mtu"] = 1500;
    tun["auto_route"] = true;
    tun["strict_route"] = true;
    tun["stack"] = "mixed";
    // packageIds must already be normalized. An empty list writes no key at all, which is right
    // for exclusion; the caller has already refused it for inclusion.
    if (applicationRoutingEnabled && !packageIds.isEmpty()) {
        ordered_json list = ordered_json::array();
        for (const QString& id : packageIds) {
            list.push_back(toUtf8(id));
        }
        const char* key = applicationRoutingMode == VpnApplicationRoutingMode::includeSelected ? "include_package"
                                                                                                : "exclude_package";
        tun[key] = std::move(list);
    }
    return tun;
}

ordered_json emptyExperimental() {
    ordered_json experimental = objectWithCapacity(1);
    // Written as {}; a default-constructed value would come out as null.
    experimental["clash_api"] = ordered_json::object();
    return experimental;
}

// Compact JSON text of document. The text is written into one buffer sized
// from the links up front: letting dump() grow its own string copies the
// whole text several times and touches fresh pages at each step, which costs
// more than the writing itself for a large node list.
std::string compactText(const ordered_json& document, const QStringList& nodeUris) {
    std::size_t estimate = 4096;
    for (const QString& link : nodeUris) {
        // Ten links of 200 characters give 4096 + 10 * (512 + 400) = 13216 bytes. Too low a guess
        // costs only a regrowth, not correctness.
        estimate += 512 + static_cast<std::size_t>(link.size()) * 2;
    }
    std::string text;
    text.reserve(estimate);
    // This is the library's internal serializer, not its public interface, so check this call when
    // updating the library. The arguments ask for no pretty printing and leave non-ASCII text as
    // UTF-8; invalid UTF-8 in a string makes it throw.
    nlohmann::detail::serializer<ordered_json> writer(nlohmann::detail::output_adapter<char>(text), ' ');
    writer.dump(document, false, false, 0);
    return text;
}

ordered_json logDisabled() {
    ordered_json log = objectWithCapacity(1);
    log["disabled"] = true;
    return log;
}

}  // namespace

namespace embedded_vpn_config {

QStringList _normalizedPackageIds(const QSet<QString>& packageIds) {
    QStringList normalized;
    for (const QString& id : packageIds) {
        QString trimmed = id.trimmed();
        if (isValidAndroidPackageId(trimmed)) {
            normalized.append(std::move(trimmed));
        }
    }
    // A QSet has no fixed order, so sorting makes equal sets give equal documents. It must also
    // come before unique(), which removes only neighbours; duplicates arise when two entries
    // differ just in outer spaces.
    std::sort(normalized.begin(), normalized.end());
    normalized.erase(std::unique(normalized.begin(), normalized.end()), normalized.end());
    return normalized;
}

}  // namespace embedded_vpn_config

std::string buildEmbeddedVpnMultiNodeConfig(const QStringList& nodeUris,
                                            const QSet<QString>& applicationPackageIds,
                                            bool applicationRoutingEnabled,
                                            VpnApplicationRoutingMode applicationRoutingMode,
                                            const QStringList& directDomainSuffixes,
                                            bool rulesRouting,
                                            std::optional<int> selectedNodeIndex) {
    if (nodeUris.isEmpty()) {
        failEmbeddedVpnConfig(noConnectionProfilesMessage);
    }
    // Links are parsed before the other choices are checked, so a bad link's message wins over
    // that of a bad index or an empty application list.
    ParsedNodes nodes = parseNodes(nodeUris);
    std::vector<ordered_json> probes = probeGroups(nodes.tags, connectionTiming);
    const QStringList packageIds = embedded_vpn_config::_normalizedPackageIds(applicationPackageIds);

    // Without an index the tunnel starts on the automatic group. An index counts from 0 while tags
    // count from 1, so index 2 starts on "quorix-node-3".
    std::string selectorDefault = vpn_outbound_tags::autoGroup;
    if (selectedNodeIndex) {
        // The lookup below is unchecked and relies on this call not returning. The index can be
        // outdated when the node list has shrunk since the choice.
        if (*selectedNodeIndex < 0 || *selectedNodeIndex >= nodeUris.size()) {
            failEmbeddedVpnConfig(selectedServerGoneMessage);
        }
        selectorDefault = nodes.tags[static_cast<std::size_t>(*selectedNodeIndex)];
    }
    // Tests the normalized list, so a set holding only invalid ids is refused too. If it got
    // through, the tun inbound would carry no package key and every application would go through
    // the VPN.
    if (applicationRoutingEnabled && applicationRoutingMode == VpnApplicationRoutingMode::includeSelected &&
        packageIds.isEmpty()) {
        failEmbeddedVpnConfig(noIncludedApplicationsMessage);
    }

    ordered_json outbounds = ordered_json::array();
    // Each node brings its outbound and its probe; the other four are the sentinel, the automatic
    // group, the selector and the direct outbound. Ten nodes make 24. The inner array is reached
    // through get_ref because the JSON type has no reserve of its own.
    outbounds.get_ref<ordered_json::array_t&>().reserve(nodes.outbounds.size() * 2 + 4);
    for (ordered_json& node : nodes.outbounds) {
        outbounds.push_back(std::move(node));
    }
    outbounds.push_back(taggedObject("block", sentinelTag));
    // Copies the tags, since the selector's member list still needs them.
    outbounds.push_back(urlTestGroup(vpn_outbound_tags::autoGroup, ordered_json(nodes.tags), connectionTiming));
    for (ordered_json& probe : probes) {
        outbounds.push_back(std::move(probe));
    }
    // The selector lists the automatic group and every node, not just the starting choice, so a
    // running tunnel can be switched to any of them.
    ordered_json selectorMembers = ordered_json::array({vpn_outbound_tags::autoGroup});
    for (const std::string& tag : nodes.tags) {
        selectorMembers.push_back(tag);
    }
    ordered_json selector = taggedObject("selector", vpn_outbound_tags::routeSelector, 5);
    selector["outbounds"] = std::move(selectorMembers);
    selector["default"] = std::move(selectorDefault);
    // Closes connections on the old route at a switch, so that traffic does not linger on a server
    // the user has just left.
    selector["interrupt_exist_connections"] = true;
    outbounds.push_back(std::move(selector));
    outbounds.push_back(taggedObject("direct", directTag));

    ordered_json rules = ordered_json::array();
    ordered_json dnsHijack = objectWithCapacity(2);
    dnsHijack["port"] = 53;
    dnsHijack["action"] = "hijack-dns";
    // Rules are tried in order, so the DNS rule goes first: lookups reach the runtime's own
    // resolver and cannot leave by the direct rule. The name mapping in the DNS part depends on
    // this.
    rules.push_back(std::move(dnsHijack));
    if (rulesRouting) {
        // The runtime reads a rule whose only condition is an empty list as a
        // rule without conditions, which matches every connection: it would
        // send all traffic past the tunnel while the client shows connected.
        ordered_json suffixes = cleanedDirectDomainSuffixes(directDomainSuffixes);
        if (!suffixes.empty()) {
            ordered_json directRule = objectWithCapacity(3);
            directRule["domain_suffix"] = std::move(suffixes);
            directRule["action"] = "route";
            directRule["outbound"] = directTag;
            rules.push_back(std::move(directRule));
        }
    }
    ordered_json route = objectWithCapacity(4);
    // Node host names have to be resolved before any tunnel exists, so they use the local
    // resolver. The encrypted one is reached through the selector and would need the very node
    // being looked up.
    route["default_domain_resolver"] = bootstrapDnsTag;
    // Binds outgoing connections to the real network interface. With the automatic tun routes in
    // place, connections to the nodes would otherwise run back into the tunnel.
    route["auto_detect_interface"] = true;
    route["rules"] = std::move(rules);
    route["final"] = vpn_outbound_tags::routeSelector;

    ordered_json document = objectWithCapacity(6);
    document["log"] = logDisabled();
    document["dns"] = connectionDns();
    document["inbounds"] = ordered_json::array({tunInbound(packageIds, applicationRoutingEnabled, applicationRoutingMode)});
    document["outbounds"] = std::move(outbounds);
    document["experimental"] = emptyExperimental();
    document["route"] = std::move(route);
    return compactText(document, nodeUris);
}

// Uses the same parsing and tags as the connection document, so a delay measured here can be
// matched to a node by its number. There is no automatic group or selector, since nothing has to
// be chosen.
std::string buildEmbeddedVpnMeasurementConfig(const QStringList& nodeUris) {
    if (nodeUris.isEmpty()) {
        failEmbeddedVpnConfig(noMeasurementProfilesMessage);
    }
    ParsedNodes nodes = parseNodes(nodeUris);
    std::vector<ordered_json> probes = probeGroups(nodes.tags, measurementTiming);

    ordered_json outbounds = ordered_json::array();
    // Two per node plus the sentinel and the direct outbound: ten nodes make 22.
    outbounds.get_ref<ordered_json::array_t&>().reserve(nodes.outbounds.size() * 2 + 2);
    for (ordered_json& node : nodes.outbounds) {
        outbounds.push_back(std::move(node));
    }
    outbounds.push_back(taggedObject("block", sentinelTag));
    for (ordered_json& probe : probes) {
        outbounds.push_back(std::move(probe));
    }
    outbounds.push_back(taggedObject("direct", directTag));

    ordered_json dns = objectWithCapacity(2);
    // array() keeps the single server a list of one.
    dns["servers"] = ordered_json::array({taggedObject("local", bootstrapDnsTag)});
    dns["final"] = bootstrapDnsTag;

    ordered_json route = objectWithCapacity(3);
    route["default_domain_resolver"] = bootstrapDnsTag;
    route["auto_detect_interface"] = true;
    // Only the probe groups use the nodes; anything else goes out directly.
    route["final"] = directTag;

    ordered_json document = objectWithCapacity(6);
    document["log"] = logDisabled();
    document["dns"] = std::move(dns);
    // With no inbound the runtime takes in no traffic from the system and sets up no tun
    // interface, so measuring leaves the computer's routes alone.
    document["inbounds"] = ordered_json::array();
    document["outbounds"] = std::move(outbounds);
    document["experimental"] = emptyExperimental();
    document["route"] = std::move(route);
    return compactText(document, nodeUris);
}
