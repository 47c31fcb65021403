// The documents against the tunnel runtime's option rules
// (support/runtime_option_rules): every document the builders write passes,
// the rules themselves refuse what the runtime refuses, and a wide set of
// links shaped as providers publish them is either taken and passes, or
// refused with a message the user can act on.
#include "embedded_vpn_config.h"
#include "embedded_vpn_config_test_links.h"
#include "embedded_vpn_config_wide_links.h"
#include "support/runtime_option_rules.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using quorix::testing::RuntimeOptionViolations;
using namespace embedded_vpn_config_test;

// What the runtime control client adds before the document is handed on.
json withControlApi(const std::string& config) {
    // Plain json sorts its keys, which is fine here: these tests look at what the document holds
    // and not at the order it was written in.
    json document = json::parse(config);
    // The builders leave clash_api as an empty object, and this replaces it whole. Without the
    // step, the rules for the control API's own options would have nothing to look at.
    document["experimental"]["clash_api"] = {{"external_controller", "127.0.0.1:40123"}, {"secret", "s3cr3t"}};
    return document;
}

// An empty list gives an empty string, so comparing with "" is the test for no violations, and a
// failure prints each violation on its own line.
std::string violationsText(const std::vector<std::string>& violations) {
    std::string text;
    for (const std::string& violation : violations) {
        text += "\n  " + violation;
    }
    return text;
}

// The link table goes into one document, built in 32 variants: two values each for routing, mode,
// rules, selection and suffixes. The trace on the expectation names the variant that failed.
TEST(RuntimeOptionRules, EveryBuiltDocumentPasses) {
    QStringList links;
    for (const LinkCase& c : supportedLinks()) {
        links << QString::fromStdString(c.link);
    }
    const QSet<QString> packages{QStringLiteral("org.example.browser"), QStringLiteral("org.example.chat")};
    for (const bool routing : {false, true}) {
        for (const auto mode : {VpnApplicationRoutingMode::includeSelected, VpnApplicationRoutingMode::excludeSelected}) {
            for (const bool rules : {false, true}) {
                // Index 3 is the fourth link, so the link table has to hold at least four; with
                // fewer, the builder would throw and end the test.
                for (const std::optional<int> selected : {std::optional<int>(), std::optional<int>(3)}) {
                    // The first list needs trimming and lower-casing. The second cleans down to
                    // nothing, which covers the document whose direct rule is left out although
                    // rules routing is on.
                    for (const QStringList& suffixes : {QStringList{QStringLiteral("example.ru"), QStringLiteral("Example.org ")},
                                                        QStringList{QStringLiteral(" ")}}) {
                        const json document = withControlApi(
                            buildEmbeddedVpnMultiNodeConfig(links, packages, routing, mode, suffixes, rules, selected));
                        EXPECT_EQ(violationsText(RuntimeOptionViolations(document)), "")
                            << "routing=" << routing << " include=" << (mode == VpnApplicationRoutingMode::includeSelected)
                            << " rules=" << rules << " selected=" << selected.has_value()
                            << " suffixes=" << suffixes.size();
                    }
                }
            }
        }
    }
    EXPECT_EQ(violationsText(RuntimeOptionViolations(withControlApi(buildEmbeddedVpnMeasurementConfig(links)))), "");
}

// A document with a node of every scheme; each case spoils one value the way
// a builder fault would, and the rules must name it.
json documentWithEveryScheme() {
    // The order of these links is the order of the first eight Outbound values, and the expected
    // messages below repeat the same positions as outbounds[n]. Reordering or inserting a link
    // means changing all three together.
    const QStringList links{
        QString::fromStdString("vless://u@v.example:443?security=reality&pbk=" + realityKey +
                               "&sid=ab12&fp=chrome&flow=xtls-rprx-vision"),
        QStringLiteral("vless://u@g.example:443?security=tls&type=grpc&serviceName=svc"),
        QStringLiteral("vless://u@w.example:443?security=tls&type=ws&path=/ws?ed=2048&host=cdn.example"),
        QString::fromStdString(vmessLink(R"({"add":"m.example","port":"443","id":"u","net":"h2","path":"/h2","host":"m.example","tls":"tls"})")),
        QStringLiteral("trojan://pw@t.example:443?sni=t.example&alpn=h2"),
        QString::fromStdString("ss://2022-blake3-aes-256-gcm:" + ssKey32 +
                               "@s.example:8388?plugin=obfs-local;obfs=http;obfs-host=example.com"),
        QStringLiteral("hy2://pw@y.example:443?obfs=salamander&obfs-password=op"),
        QString::fromStdString("tuic://" + tuicUuid + ":pw@c.example:443?congestion_control=bbr"),
    };
    // The suffix is needed: it produces route.rules[1], which one of the cases empties. With no
    // index selected the selector's default stays on the automatic group.
    return withControlApi(buildEmbeddedVpnMultiNodeConfig(links, {}, false, VpnApplicationRoutingMode::excludeSelected,
                                                           {QStringLiteral("example.ru")}, true, std::nullopt));
}

// The outbounds of documentWithEveryScheme: the nodes in link order, then
// the sentinel, the automatic group, one probe per node, the selector and
// direct.
enum Outbound : std::size_t {
    realityNode,
    grpcNode,
    wsNode,
    vmessNode,
    trojanNode,
    shadowsocksNode,
    hysteria2Node,
    tuicNode,
    // Eight nodes take 0 to 7 and the sentinel takes 8. One more link moves this index by one.
    autoGroup = 9,
    // The eight probes take 10 to 17. One more link moves this index by two, since it adds both a
    // node and a probe.
    selector = 18,
};

TEST(RuntimeOptionRules, RefuseWhatTheRuntimeRefuses) {
    const json valid = documentWithEveryScheme();
    // The unspoiled document has to pass first; otherwise a violation found below might have been
    // there before the case touched anything.
    ASSERT_EQ(violationsText(RuntimeOptionViolations(valid)), "");
    // Guards the hand-counted indexes. If the layout shifts, the test stops here instead of
    // spoiling the wrong outbound and reporting confusing mismatches.
    ASSERT_EQ(valid.at("outbounds").at(static_cast<std::size_t>(selector)).at("type"), "selector");

    struct Case {
        const char* name;
        std::function<void(json&)> spoil;
        std::string violation;  // a part of one reported line
    };
    // The explicit json& matters: without it the lambda would return a copy, and the changes would
    // never reach the document.
    const auto node = [](json& document, Outbound index) -> json& { return document["outbounds"][static_cast<std::size_t>(index)]; };
    // Each case makes one small change, and [] on a missing key adds it. Some values sit just past
    // a limit: 42 characters of the base64 key carry 252 bits, which is 31 whole bytes, and "abc"
    // is three hex digits where bytes need pairs. The QUIC case first removes tls from the gRPC
    // node, because with it the transport would meet the rule. The selector case uses "direct", an
    // outbound that exists but is not in that group.
    const std::vector<Case> cases{
        {"unknown top-level key", [](json& d) { d["ntp_servers"] = json::array(); }, "ntp_servers: is no option of document"},
        {"log written to a file", [](json& d) { d["log"]["output"] = "/tmp/box.log"; }, "log.output: is no option of log"},
        {"certificate file", [&](json& d) { node(d, trojanNode)["tls"]["certificate_path"] = "/etc/ssl/c.pem"; },
         "outbounds[4].tls.certificate_path: is no option of tls"},
        {"kcp transport", [&](json& d) { node(d, grpcNode)["transport"] = {{"type", "kcp"}}; },
         "outbounds[1].transport.type: names no transport type"},
        {"path on gRPC", [&](json& d) { node(d, grpcNode)["transport"]["path"] = "/svc"; },
         "outbounds[1].transport.path: is no option of transport/grpc"},
        {"port beyond 16 bits", [&](json& d) { node(d, realityNode)["server_port"] = 70000; },
         "outbounds[0].server_port: 70000 is not a 16-bit unsigned number"},
        {"port as text", [&](json& d) { node(d, trojanNode)["server_port"] = "443"; }, R"(server_port: "443" is not a 16-bit)"},
        {"unknown flow", [&](json& d) { node(d, realityNode)["flow"] = "xtls-rprx-direct"; },
         R"(outbounds[0].flow: "xtls-rprx-direct" is not a value the runtime knows)"},
        {"fingerprint outside the list", [&](json& d) { node(d, wsNode)["tls"]["utls"] = {{"enabled", true}, {"fingerprint", "chrome_120"}}; },
         R"(outbounds[2].tls.utls.fingerprint: "chrome_120")"},
        {"REALITY without uTLS", [&](json& d) { node(d, realityNode)["tls"].erase("utls"); },
         "outbounds[0].tls.reality: needs utls enabled"},
        {"REALITY key of 31 bytes", [&](json& d) { node(d, realityNode)["tls"]["reality"]["public_key"] = realityKey.substr(0, 42); },
         "public_key: is not 32 bytes"},
        {"short id of odd length", [&](json& d) { node(d, realityNode)["tls"]["reality"]["short_id"] = "abc"; },
         "short_id: is not hex of at most 8 bytes"},
        {"QUIC transport without TLS", [&](json& d) { node(d, grpcNode).erase("tls"); node(d, grpcNode)["transport"] = {{"type", "quic"}}; },
         "outbounds[1].transport: QUIC needs tls enabled"},
        {"Shadowsocks method in capitals", [&](json& d) { node(d, shadowsocksNode)["method"] = "2022-BLAKE3-AES-256-GCM"; },
         R"(outbounds[5].method: "2022-BLAKE3-AES-256-GCM")"},
        {"2022 key of 16 bytes", [&](json& d) { node(d, shadowsocksNode)["password"] = ssKey16; },
         "outbounds[5].password: is not keys of 32 bytes"},
        {"simple-obfs mode the runtime lacks", [&](json& d) { node(d, shadowsocksNode)["plugin_opts"] = "obfs=websocket"; },
         "outbounds[5].plugin_opts: names an obfs mode"},
        {"salamander without password", [&](json& d) { node(d, hysteria2Node)["obfs"]["password"] = ""; },
         "outbounds[6].obfs.password: is empty"},
        {"uTLS on Hysteria2", [&](json& d) { node(d, hysteria2Node)["tls"]["utls"] = {{"enabled", true}, {"fingerprint", "chrome"}}; },
         "outbounds[6].tls: has uTLS or REALITY"},
        {"TUIC id not a UUID", [&](json& d) { node(d, tuicNode)["uuid"] = "user"; }, "outbounds[7].uuid: is not a UUID"},
        {"interval not a duration", [&](json& d) { node(d, autoGroup)["interval"] = "3 minutes"; },
         R"(outbounds[9].interval: "3 minutes" is not a duration)"},
        {"selector default outside the group", [&](json& d) { node(d, selector)["default"] = "direct"; },
         "outbounds[18].default: is not one of the group's outbounds"},
        {"tag used twice", [&](json& d) { node(d, grpcNode)["tag"] = "quorix-node-1"; }, R"("quorix-node-1" is used twice)"},
        {"final outbound missing", [](json& d) { d["route"]["final"] = "nowhere"; }, R"(route.final: "nowhere" names no outbound)"},
        {"rule without a condition", [](json& d) { d["route"]["rules"][1]["domain_suffix"] = json::array(); },
         "route.rules[1]: has no condition"},
        {"DNS hijack with an outbound", [](json& d) { d["route"]["rules"][0]["outbound"] = "direct"; },
         "route.rules[0].outbound: is no option of the hijack-dns action"},
        {"control API serving files", [](json& d) { d["experimental"]["clash_api"]["external_ui"] = "/tmp/ui"; },
         "experimental.clash_api.external_ui: is no option"},
    };
    for (const Case& c : cases) {
        // A fresh copy per case keeps one fault from carrying over into the next.
        json document = valid;
        c.spoil(document);
        const std::vector<std::string> violations = RuntimeOptionViolations(document);
        // One fault may be reported in several lines, so a single match is enough. Giving the
        // second node the first one's tag, for instance, also leaves groups that name a
        // quorix-node-2 no longer there.
        const bool named = std::any_of(violations.begin(), violations.end(),
                                       [&c](const std::string& v) { return v.find(c.violation) != std::string::npos; });
        EXPECT_TRUE(named) << c.name << ": expected \"" << c.violation << "\" among:" << violationsText(violations);
    }
}

TEST(RuntimeOptionRules, WideLinkSetIsTakenCleanOrRefusedWithItsMessage) {
    for (const WideLink& c : wideLinks()) {
        const QStringList links{QString::fromStdString(c.link)};
        // Either this is filled or the refusal below is, never both: the assignment is not reached
        // when the builder throws.
        std::optional<json> document;
        std::string refusal;
        try {
            // The connection document holds the measurement one's outbounds.
            document = withControlApi(buildEmbeddedVpnMultiNodeConfig(
                links, {}, false, VpnApplicationRoutingMode::excludeSelected, {QStringLiteral("example.ru")}, true,
                std::nullopt));
        } catch (const EmbeddedVpnConfigException& e) {
            refusal = e.message().toStdString();
        }
        // One comparison covers both outcomes. A link expected to pass has an empty refusal in the
        // table, so an unexpected refusal fails here, and so does an accepted link that should
        // have been refused.
        EXPECT_EQ(refusal, c.refusal) << c.name;
        if (document) {
            // With a single link its node is the first outbound, so the failure text shows what
            // the link was turned into.
            EXPECT_EQ(violationsText(RuntimeOptionViolations(*document)), "") << c.name << " " << document->at("outbounds").at(0).dump();
        }
    }
}

}  // namespace
