// Every document the application builds must be one the elevated helper
// lets the runtime run: the helper refuses settings that would let the
// runtime touch files or listen beyond loopback.
#include "embedded_vpn_config.h"
#include "embedded_vpn_config_test_links.h"
#include "host/vpn/runtime_config_policy.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QSet>
#include <QStringList>

namespace {

QStringList AllSupportedLinks() {
    QStringList links;
    for (const auto& c : embedded_vpn_config_test::supportedLinks()) links << QString::fromStdString(c.link);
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
    const QStringList suffixes{QStringLiteral("example.ru"), QStringLiteral("example.org")};
    for (const bool routing : {false, true}) {
        for (const auto mode : {VpnApplicationRoutingMode::includeSelected, VpnApplicationRoutingMode::excludeSelected}) {
            for (const bool rules : {false, true}) {
                for (const std::optional<int> selected : {std::optional<int>(), std::optional<int>(0)}) {
                    const auto config = WithControlApi(
                        buildEmbeddedVpnMultiNodeConfig(links, packages, routing, mode, suffixes, rules, selected));
                    const auto refused = quorix::vpn::FindForbiddenRuntimeSetting(config);
                    EXPECT_FALSE(refused.has_value())
                        << *refused << " routing=" << routing << " rules=" << rules << " selected=" << selected.has_value();
                }
            }
        }
    }
    const auto measurement = WithControlApi(buildEmbeddedVpnMeasurementConfig(links));
    EXPECT_FALSE(quorix::vpn::FindForbiddenRuntimeSetting(measurement).has_value());
}

}  // namespace
