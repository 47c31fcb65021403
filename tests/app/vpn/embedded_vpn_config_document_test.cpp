// The connection and measurement documents, compared as exact text where the
// key order matters and as parsed JSON where one part is under test.
#include "embedded_vpn_config.h"
#include "embedded_vpn_config_outbound.h"
#include "embedded_vpn_config_test_links.h"
#include "support/runtime_option_rules.h"

#include <build_settings.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

using nlohmann::ordered_json;
using namespace embedded_vpn_config_test;
namespace settings = quorix::build_settings;

// The node1 text below is what this link becomes as the first node, so a change to the link's
// host, port, user or SNI has to be made there too.
const QString vlessLink = QStringLiteral("vless://u@node1.example:443?security=tls&sni=s");
const QString trojanLink = QStringLiteral("trojan://secret@node2.example:443");
const QString ssLink = QStringLiteral("ss://aes-256-gcm:pw@node3.example:8388");

// The defaults are a complete valid request: one link, automatic choice of server, application
// routing off and two direct suffixes. A test then sets just the fields it is about. Since
// nodeUris starts with vlessLink, a test for an empty list has to clear it.
struct ConnectionInputs {
    QStringList nodeUris{vlessLink};
    QSet<QString> packageIds;
    bool applicationRoutingEnabled = false;
    VpnApplicationRoutingMode applicationRoutingMode = VpnApplicationRoutingMode::excludeSelected;
    QStringList directDomainSuffixes{QStringLiteral("yandex.ru"), QStringLiteral("vk.com")};
    bool rulesRouting = true;
    std::optional<int> selectedNodeIndex;
};

ConnectionInputs withLinks(const QStringList& links) {
    ConnectionInputs in;
    in.nodeUris = links;
    return in;
}

// Every document these tests build must also be one the runtime takes.
std::string runtimeChecked(std::string config) {
    // The text is parsed just for the check and handed back untouched, so exact comparisons still
    // see the builder's own key order. EXPECT is used because ASSERT cannot return from a function
    // with a result; a violation is recorded and the caller goes on.
    const std::vector<std::string> violations = quorix::testing::RuntimeOptionViolations(nlohmann::json::parse(config));
    EXPECT_TRUE(violations.empty()) << ::testing::PrintToString(violations) << "\n" << config;
    return config;
}

// The builder runs before runtimeChecked is entered, so an exception for refused inputs reaches
// the caller unchanged. The Failures test depends on that when it passes build to failureOf.
std::string build(const ConnectionInputs& in) {
    return runtimeChecked(buildEmbeddedVpnMultiNodeConfig(in.nodeUris, in.packageIds, in.applicationRoutingEnabled,
                                                          in.applicationRoutingMode, in.directDomainSuffixes,
                                                          in.rulesRouting, in.selectedNodeIndex));
}

std::string measure(const QStringList& links) {
    return runtimeChecked(buildEmbeddedVpnMeasurementConfig(links));
}

// ordered_json keeps keys in the order they were written, whereas plain json would sort them. The
// tests that dump a part of the document or look at its last key need this.
ordered_json buildParsed(const ConnectionInputs& in) {
    return ordered_json::parse(build(in));
}

// The message of the EmbeddedVpnConfigException that action throws.
std::string failureOf(const std::function<void()>& action) {
    // Just the builders' own exception type becomes text. Another exception, such as a JSON parse
    // error, passes through and fails the test under its own message.
    try {
        action();
    } catch (const EmbeddedVpnConfigException& e) {
        return e.message().toStdString();
    }
    // This matches none of the expected messages, so inputs that were wrongly accepted show up as
    // an ordinary mismatch in the comparison.
    return "(no failure)";
}

std::vector<std::string> tagsOf(const ordered_json& list) {
    std::vector<std::string> tags;
    for (const auto& item : list) {
        // Two shapes of list are read: the document's outbounds are objects with a tag, while a
        // group's outbounds are plain tag strings. An object without a tag throws and fails the
        // test.
        tags.push_back(item.is_string() ? item.get<std::string>() : item.at("tag").get<std::string>());
    }
    return tags;
}

// Both full-text tests splice in this one string, which holds the connection and measurement
// documents to the same node text, key order included.
const std::string node1 =
    R"({"type":"vless","tag":"quorix-node-1","server":"node1.example","server_port":443,"domain_resolver":"bootstrap-dns","uuid":"u","tls":{"enabled":true,"server_name":"s"}})";
const std::string url = std::string(settings::connectivityCheckUrl);

TEST(ConnectionDocument, OneLinkIsWrittenInFull) {
    ConnectionInputs in;
    in.packageIds = {QStringLiteral("com.whatsapp")};  // ignored while application routing is off
    // Neighbouring literals are joined first and + then adds the values from the build settings,
    // so a changed setting moves the expected text along with the document. Everything else is
    // fixed, and a new, renamed or reordered key in the builder has to be repeated here.
    const std::string expected =
        R"({"log":{"disabled":true},)"
        R"("dns":{"reverse_mapping":true,"servers":[{"type":"local","tag":"bootstrap-dns"},)"
        R"({"type":"https","tag":"vezuzi-dns","server":"1.1.1.1","server_port":443,"path":"/dns-query","detour":"quorix-route",)"
        R"("tls":{"enabled":true,"server_name":")" + std::string(settings::vezuziDnsServerName) + R"("}}],"final":"vezuzi-dns"},)"
        R"("inbounds":[{"type":"tun","tag":"quorix-tun","address":["172.19.0.1/30","fdfe:dcba:9876::1/126"],"mtu":1500,"auto_route":true,"strict_route":true,"stack":"mixed"}],)"
        R"("outbounds":[)" + node1 + R"(,{"type":"block","tag":"quorix-measurement-sentinel"},)"
        R"({"type":"urltest","tag":"quorix-auto","outbounds":["quorix-node-1"],"url":")" + url +
        R"(","interval":"3m","tolerance":50,"idle_timeout":"30m","interrupt_exist_connections":false},)"
        R"({"type":"urltest","tag":"quorix-probe-1","outbounds":["quorix-node-1","quorix-measurement-sentinel"],"url":")" + url +
        R"(","interval":"3m","tolerance":50,"idle_timeout":"30m","interrupt_exist_connections":false},)"
        R"({"type":"selector","tag":"quorix-route","outbounds":["quorix-auto","quorix-node-1"],"default":"quorix-auto","interrupt_exist_connections":true},)"
        R"({"type":"direct","tag":"direct"}],)"
        R"("experimental":{"clash_api":{}},)"
        R"("route":{"default_domain_resolver":"bootstrap-dns","auto_detect_interface":true,)"
        R"("rules":[{"port":53,"action":"hijack-dns"},{"domain_suffix":["yandex.ru","vk.com"],"action":"route","outbound":"direct"}],)"
        R"("final":"quorix-route"}})";
    EXPECT_EQ(build(in), expected);
}

// With three links the outbounds are laid out as nodes 0 to 2, the sentinel at 3, the automatic
// group at 4, probes 5 to 7, the selector at 8 and direct at 9. The fixed indexes below rest on
// this layout, which the first expectation confirms.
TEST(ConnectionDocument, ThreeLinksWithManualChoiceOfTheThird) {
    ConnectionInputs in;
    in.nodeUris = {vlessLink, trojanLink, ssLink};
    in.selectedNodeIndex = 2;
    const ordered_json document = buildParsed(in);
    const ordered_json& outbounds = document.at("outbounds");
    EXPECT_EQ(tagsOf(outbounds),
              (std::vector<std::string>{"quorix-node-1", "quorix-node-2", "quorix-node-3", "quorix-measurement-sentinel",
                                        "quorix-auto", "quorix-probe-1", "quorix-probe-2", "quorix-probe-3",
                                        "quorix-route", "direct"}));
    // The second link is the trojan one, so its type at index 1 shows that nodes keep the order of
    // the links.
    EXPECT_EQ(outbounds[1].at("type"), "trojan");
    EXPECT_EQ(tagsOf(outbounds[4].at("outbounds")),
              (std::vector<std::string>{"quorix-node-1", "quorix-node-2", "quorix-node-3"}));
    // Index 6 is the second probe. A probe holds its own node and the shared sentinel, not the
    // other nodes.
    EXPECT_EQ(tagsOf(outbounds[6].at("outbounds")),
              (std::vector<std::string>{"quorix-node-2", "quorix-measurement-sentinel"}));
    const ordered_json& selector = outbounds[8];
    EXPECT_EQ(tagsOf(selector.at("outbounds")),
              (std::vector<std::string>{"quorix-auto", "quorix-node-1", "quorix-node-2", "quorix-node-3"}));
    // The selected index counts from 0 and the tags count from 1, so index 2 gives quorix-node-3.
    // A manual choice changes this default while the automatic group stays in the selector's list.
    EXPECT_EQ(selector.at("default"), "quorix-node-3");
}

TEST(ConnectionDocument, Failures) {
    const QString socksLink = QStringLiteral("socks://u:p@node4.example:1080");
    struct Case {
        const char* name;
        ConnectionInputs inputs;
        std::string message;
    };
    std::vector<Case> cases;
    cases.push_back({"no links", {}, "Нет доступных профилей для подключения."});
    cases.back().inputs.nodeUris.clear();
    // Three links allow the indexes 0 to 2, so 3 is the first one past the end and -1 the first
    // one below.
    for (const int index : {3, -1}) {
        cases.push_back({"index outside the list", {}, "Выбранный сервер больше недоступен."});
        cases.back().inputs.nodeUris = {vlessLink, trojanLink, ssLink};
        cases.back().inputs.selectedNodeIndex = index;
    }
    // The chosen server is fine here, yet the socks link in third place still refuses the
    // document: links are read whether or not they are selected.
    cases.push_back({"unsupported third link, first chosen", {}, schemeMessage});
    cases.back().inputs.nodeUris = {vlessLink, trojanLink, socksLink};
    cases.back().inputs.selectedNodeIndex = 0;
    // Both inputs are wrong: the link has no user id, and index 5 is outside a list of one.
    // Getting the link's message fixes the order of the checks, links before index.
    cases.push_back({"bad link wins over a bad index", {}, incompleteMessage});
    cases.back().inputs.nodeUris = {QStringLiteral("vless://@node.example:1")};
    cases.back().inputs.selectedNodeIndex = 5;
    cases.push_back({"include-only with no valid package", {}, "Выберите хотя бы одно приложение для режима «только через VPN»."});
    cases.back().inputs.applicationRoutingEnabled = true;
    cases.back().inputs.applicationRoutingMode = VpnApplicationRoutingMode::includeSelected;
    // Neither id survives normalization: the first has no dot, and the second, once trimmed,
    // starts with a digit. Include mode with nothing left must fail, whereas exclude mode accepts
    // the same situation, as PackageIdsFollowTheRoutingMode shows.
    cases.back().inputs.packageIds = {QStringLiteral("single"), QStringLiteral(" 1a.b ")};

    for (const Case& c : cases) {
        EXPECT_EQ(failureOf([&] { build(c.inputs); }), c.message) << c.name;
    }
}

TEST(ConnectionDocument, GlobalRoutingKeepsOnlyTheDnsHijack) {
    ConnectionInputs in;
    // The two default suffixes are still set, so it is the switch and not an empty list that
    // removes the direct rule.
    in.rulesRouting = false;
    EXPECT_EQ(buildParsed(in).at("route").at("rules").dump(), R"([{"port":53,"action":"hijack-dns"}])");
}

// With nothing left after cleaning, the rule is left out: the runtime reads
// a rule with an empty list as one without conditions, which would send
// every connection past the tunnel.
TEST(ConnectionDocument, DirectSuffixesAreCleaned) {
    const std::string dnsHijack = R"({"port":53,"action":"hijack-dns"})";
    struct Case {
        QStringList suffixes;
        std::string rules;
    };
    // The first case turns eight entries into four. Entries are trimmed and lower-cased, Cyrillic
    // included, blanks are dropped, and a repeat is dropped in favour of its first appearance, so
    // " Yandex.RU " keeps first place and the later "yandex.ru" disappears. The other two cases,
    // an empty list and one of blanks, must both leave just the DNS rule.
    const std::vector<Case> cases{
        {{QStringLiteral(" Yandex.RU "), QStringLiteral("vk.com"), QStringLiteral(""), QStringLiteral("yandex.ru"),
          QStringLiteral("  "), QStringLiteral("VK.com\t"), QStringLiteral("ya.ru"), QStringLiteral("Пример.РФ")},
         "[" + dnsHijack + R"(,{"domain_suffix":["yandex.ru","vk.com","ya.ru","пример.рф"],"action":"route","outbound":"direct"}])"},
        {{}, "[" + dnsHijack + "]"},
        {{QStringLiteral(" "), QStringLiteral(""), QStringLiteral("\t")}, "[" + dnsHijack + "]"},
    };
    for (const Case& c : cases) {
        ConnectionInputs in;
        in.directDomainSuffixes = c.suffixes;
        EXPECT_EQ(buildParsed(in).at("route").at("rules").dump(), c.rules);
    }
}

TEST(ConnectionDocument, PackageIdsFollowTheRoutingMode) {
    const QSet<QString> ids{QStringLiteral(" org.telegram.messenger "), QStringLiteral("org.telegram.messenger"),
                            QStringLiteral("com.whatsapp"), QStringLiteral("single"), QStringLiteral("com.1bad"),
                            QStringLiteral("ru.mail.mailapp\t"), QStringLiteral("")};
    // Seven ids become three: the two spellings of the Telegram id merge after trimming, the tab
    // is cut from the mail id, and "single", "com.1bad" and the empty id are dropped. A QSet has
    // no fixed order, so the sorting is what makes this text repeatable.
    const std::string normalized = R"(["com.whatsapp","org.telegram.messenger","ru.mail.mailapp"])";
    struct Case {
        bool enabled;
        VpnApplicationRoutingMode mode;
        QSet<QString> ids;
        std::string presentKey;  // empty: neither key is written
    };
    // The fourth case shows that include mode with no ids is no error while application routing is
    // off. In the fifth, exclude mode is on but no id is valid, so the key is left out and the
    // build succeeds.
    const std::vector<Case> cases{
        {true, VpnApplicationRoutingMode::excludeSelected, ids, "exclude_package"},
        {true, VpnApplicationRoutingMode::includeSelected, ids, "include_package"},
        {false, VpnApplicationRoutingMode::excludeSelected, ids, ""},
        {false, VpnApplicationRoutingMode::includeSelected, {}, ""},
        {true, VpnApplicationRoutingMode::excludeSelected, {QStringLiteral("single")}, ""},
    };
    for (const Case& c : cases) {
        ConnectionInputs in;
        in.applicationRoutingEnabled = c.enabled;
        in.applicationRoutingMode = c.mode;
        in.packageIds = c.ids;
        // Kept as a copy, because buildParsed returns a temporary and a reference into it would
        // dangle after this line.
        const ordered_json tun = buildParsed(in).at("inbounds").at(0);
        // back() is the value of the last key, so a package list has to be written at the very end
        // of the tun inbound. Without one the last key is stack, whose dumped value carries its
        // quotes.
        EXPECT_EQ(tun.back().dump(), c.presentKey.empty() ? R"("mixed")" : normalized);
        EXPECT_EQ(tun.contains("include_package"), c.presentKey == "include_package");
        EXPECT_EQ(tun.contains("exclude_package"), c.presentKey == "exclude_package");
    }
}

TEST(NormalizedPackageIds, TrimsFiltersDeduplicatesAndSorts) {
    const QSet<QString> ids{QStringLiteral("b.a"), QStringLiteral(" a.b "), QStringLiteral("a.b"), QStringLiteral("B.a"),
                            QStringLiteral("a"), QStringLiteral("a.9")};
    // Case counts: "B.a" and "b.a" both stay, and the capital sorts first. " a.b " merges with
    // "a.b", while "a" has no dot and "a.9" has a part that starts with a digit.
    EXPECT_EQ(embedded_vpn_config::_normalizedPackageIds(ids),
              (QStringList{QStringLiteral("B.a"), QStringLiteral("a.b"), QStringLiteral("b.a")}));
}

TEST(MeasurementDocument, OneLinkIsWrittenInFull) {
    // Unlike the connection document, this one has no inbound, automatic group, selector or route
    // rules. Names resolve through bootstrap-dns and the final route is direct, so the node is
    // reached through its probe group.
    const std::string expected =
        R"({"log":{"disabled":true},"dns":{"servers":[{"type":"local","tag":"bootstrap-dns"}],"final":"bootstrap-dns"},)"
        R"("inbounds":[],"outbounds":[)" + node1 + R"(,{"type":"block","tag":"quorix-measurement-sentinel"},)"
        R"({"type":"urltest","tag":"quorix-probe-1","outbounds":["quorix-node-1","quorix-measurement-sentinel"],"url":")" + url +
        R"(","interval":"30m","tolerance":1,"idle_timeout":"30m","interrupt_exist_connections":false},)"
        R"({"type":"direct","tag":"direct"}],"experimental":{"clash_api":{}},)"
        R"("route":{"default_domain_resolver":"bootstrap-dns","auto_detect_interface":true,"final":"direct"}})";
    EXPECT_EQ(measure({vlessLink}), expected);
}

TEST(MeasurementDocument, Failures) {
    // The builder is called directly since no document should come back to be checked. An empty
    // list has its own wording here, different from the connection document's.
    EXPECT_EQ(failureOf([] { buildEmbeddedVpnMeasurementConfig({}); }), "Нет доступных профилей для измерения.");
    EXPECT_EQ(failureOf([] { buildEmbeddedVpnMeasurementConfig({vlessLink, QStringLiteral("socks://h:1")}); }),
              schemeMessage);
}

// Both documents must agree on which links they take: the latency probe
// measures from the measurement document what the connection document runs.
TEST(BothDocuments, AcceptAndRefuseTheSameLinks) {
    for (const LinkCase& c : supportedLinks()) {
        // The link under test comes second, behind a good one, so it sits at index 1 under the tag
        // quorix-node-2.
        const QStringList links{vlessLink, QString::fromStdString(c.link)};
        const ordered_json connection = buildParsed(withLinks(links));
        const ordered_json measurement = ordered_json::parse(measure(links));
        ordered_json expected = ordered_json::parse(c.outbound);
        // The table's outbound carries another tag. Assigning to an existing key keeps its
        // position, which matters because ordered_json objects compare in key order.
        expected["tag"] = "quorix-node-2";
        EXPECT_EQ(connection.at("outbounds").at(1), expected) << c.name;
        EXPECT_EQ(measurement.at("outbounds").at(1), expected) << c.name;
    }
    for (const MalformedLinkCase& c : malformedLinks()) {
        const QStringList links{vlessLink, QString::fromStdString(c.link)};
        EXPECT_EQ(failureOf([&] { build(withLinks(links)); }), c.message) << c.name;
        EXPECT_EQ(failureOf([&] { buildEmbeddedVpnMeasurementConfig(links); }), c.message) << c.name;
    }
}

}  // namespace
