// Every document the application builds must be one the elevated helper
// lets the runtime run: the helper takes only the shape the builders write,
// so the two are held together here, over every link of the link table and
// every routing and selection variant.
#include "embedded_vpn_config.h"
#include "embedded_vpn_config_test_links.h"
#include "embedded_vpn_config_wide_links.h"
#include "host/vpn/runtime_config_policy.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QSet>
#include <QStringList>

namespace {

// Every link the reader takes: the link table's and the wide set's.
QStringList AllSupportedLinks() {
    QStringList links;
    for (const auto& c : embedded_vpn_config_test::supportedLinks()) links << QString::fromStdString(c.link);
    for (const auto& c : embedded_vpn_config_test::wideLinks()) {
        if (c.refusal.empty()) links << QString::fromStdString(c.link);
    }
    return links;
}

// What the runtime control client adds before the document is handed on.
std::string WithControlApi(const std::string& config) {
    auto document = nlohmann::ordered_json::parse(config);
    document["experimental"]["clash_api"] = {{"external_controller", "127.0.0.1:40123"}, {"secret", "s3cr3t"}};
    return document.dump();
}

TEST(EmbeddedVpnConfigPolicy, EveryBuiltDocumentPassesTheHelpersRules) {
    const QStringList links = AllSupportedLinks();
    ASSERT_FALSE(links.isEmpty());
    const QSet<QString> packages{QStringLiteral("org.example.browser"), QStringLiteral("org.example.chat")};
    const QStringList suffixLists[] = {
        {QStringLiteral("example.ru"), QStringLiteral("example.org")},
        {},
        {QStringLiteral("  "), QStringLiteral("")},
    };
    const std::optional<int> choices[] = {std::nullopt, 0, static_cast<int>(links.size()) - 1};
    for (const bool routing : {false, true}) {
        for (const auto mode : {VpnApplicationRoutingMode::includeSelected, VpnApplicationRoutingMode::excludeSelected}) {
            for (const bool rules : {false, true}) {
                for (const QStringList& suffixes : suffixLists) {
                    for (const std::optional<int> selected : choices) {
                        const auto config = WithControlApi(
                            buildEmbeddedVpnMultiNodeConfig(links, packages, routing, mode, suffixes, rules, selected));
                        const auto refused = quorix::vpn::FindForbiddenRuntimeSetting(config);
                        EXPECT_FALSE(refused.has_value())
                            << *refused << " routing=" << routing << " rules=" << rules
                            << " suffixes=" << suffixes.size() << " selected=" << selected.value_or(-1);
                    }
                }
            }
        }
    }
    // Each link alone too: a refusal names the link that caused it.
    for (const QString& link : links) {
        const auto config = WithControlApi(buildEmbeddedVpnMultiNodeConfig(
            {link}, {}, false, VpnApplicationRoutingMode::excludeSelected, {}, true, std::nullopt));
        const auto refused = quorix::vpn::FindForbiddenRuntimeSetting(config);
        EXPECT_FALSE(refused.has_value()) << *refused << " " << link.toStdString();
    }
    const auto measurement = WithControlApi(buildEmbeddedVpnMeasurementConfig(links));
    EXPECT_FALSE(quorix::vpn::FindForbiddenRuntimeSetting(measurement).has_value());
}

}  // namespace
