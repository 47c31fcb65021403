// Server choice without a controller: the node options of a device state,
// their keys, the ordering by latency and the quality buckets.
#include "vpn_server_selection.h"

#include <gtest/gtest.h>

#include <QHash>

namespace {

// The defaults describe a usable node. An empty uri leaves the "connection" object out entirely,
// which is different from a connection whose link is blank.
CurrentVpnNode node(const std::string& code, qint64 priority, bool eligible = true, const std::string& uri = "vless://x@h:1") {
    Json object{{"code", code}, {"eligible", eligible}, {"priority", priority}};
    if (!uri.empty()) object["connection"] = {{"uri", uri}};
    return CurrentVpnNode::fromJson(object);
}

TEST(VpnServerSelection, OrdersMeasuredNodesFirstThenByLatencyThenPriority) {
    // A local type shows that the sort needs nothing from its rows except the two accessors passed
    // to it.
    struct Row {
        const char* code;
        std::optional<int> latency;
        qint64 priority;
    };
    // d leads with 40 ms despite its priority of 9. a and c tie at 80 ms, so the lower priority
    // number puts c (2) before a (3). b has the lowest number of all, 1, but comes last because it
    // was never measured.
    const std::vector<Row> rows{{"a", 80, 3}, {"b", std::nullopt, 1}, {"c", 80, 2}, {"d", 40, 9}};
    QList<Row> input(rows.begin(), rows.end());
    const auto sorted = sortVpnNodesByPing<Row>(
        input, [](const Row& row) { return row.latency; }, [](const Row& row) { return row.priority; });
    std::string order;
    for (const auto& row : sorted) order += row.code;
    EXPECT_EQ(order, "dcab");
    EXPECT_EQ(std::string(input.front().code), "a");  // the input is left alone
}

TEST(VpnServerSelection, QualityBuckets) {
    // The pairs sit on both sides of each limit: 0 and 1, 120 and 121, 250 and 251. Zero and
    // negative latencies count as unavailable, just like a missing one.
    const std::vector<std::pair<std::optional<int>, VpnPingQuality>> cases{
        {std::nullopt, VpnPingQuality::unavailable}, {-5, VpnPingQuality::unavailable},
        {0, VpnPingQuality::unavailable},            {1, VpnPingQuality::fast},
        {120, VpnPingQuality::fast},                 {121, VpnPingQuality::medium},
        {250, VpnPingQuality::medium},               {251, VpnPingQuality::slow},
    };
    for (const auto& [latency, quality] : cases) {
        EXPECT_EQ(vpnPingQuality(latency), quality) << latency.value_or(-1);
    }
    EXPECT_EQ(vpnPingQualityName(VpnPingQuality::medium), QStringLiteral("medium"));
}

TEST(VpnServerSelection, OptionsComeOnlyFromABoundDeviceWithUsableNodes) {
    // The spaces around this link do not make the node unusable, whereas a link made only of
    // spaces, as in blankLink below, does.
    const Json usable{{"code", "de-1"}, {"eligible", true}, {"connection", {{"uri", " vless://x@h:1 "}}}};
    const Json ineligible{{"code", "nl-1"}, {"eligible", false}, {"connection", {{"uri", "vless://x@h:1"}}}};
    const Json blankLink{{"code", "fi-1"}, {"eligible", true}, {"connection", {{"uri", "   "}}}};
    const Json device{{"id", "dev-7"}, {"label", "Ноутбук"}, {"nodes", {usable, ineligible, blankLink}}};

    const auto options = currentVpnNodeOptions(CurrentVpnDeviceState::fromJson({{"device", device}}));
    ASSERT_EQ(options.size(), 1);
    EXPECT_EQ(options[0].deviceId(), QStringLiteral("dev-7"));
    EXPECT_EQ(options[0].deviceLabel(), QStringLiteral("Ноутбук"));
    // The key joins device id and node code with the control character 0x1F. Both parts contain
    // hyphens here, so a hyphen could not mark where one ends and the other begins.
    EXPECT_EQ(options[0].selectionKey(), QStringLiteral("dev-7") + QChar(0x1F) + QStringLiteral("de-1"));
    // The literal is split after \x1F because a hex escape takes in every hex digit that follows,
    // and the "de" of the node code would be read as part of it.
    EXPECT_EQ(options[0].toString(), QStringLiteral("EmbeddedVpnNodeOption(dev-7\x1F" "de-1)"));

    EXPECT_TRUE(currentVpnNodeOptions(std::nullopt).isEmpty());
    // The device still has a usable node, so it is the binding_required flag alone that empties
    // the list.
    EXPECT_TRUE(currentVpnNodeOptions(CurrentVpnDeviceState::fromJson({{"binding_required", true}, {"device", device}}))
                    .isEmpty());
    EXPECT_TRUE(currentVpnNodeOptions(CurrentVpnDeviceState::fromJson(Json::object())).isEmpty());
}

TEST(VpnServerSelection, OptionsAreEqualByKeyAlone) {
    const EmbeddedVpnNodeOption a(QStringLiteral("dev"), QStringLiteral("A"), node("de-1", 1));
    // Differs from the first option in both label and node priority, yet has the same device id
    // and node code and therefore the same key.
    const EmbeddedVpnNodeOption renamed(QStringLiteral("dev"), QStringLiteral("B"), node("de-1", 5));
    const EmbeddedVpnNodeOption otherDevice(QStringLiteral("dev2"), QStringLiteral("A"), node("de-1", 1));
    EXPECT_EQ(a, renamed);
    EXPECT_EQ(qHash(a), qHash(renamed));
    EXPECT_FALSE(a == otherDevice);
    QHash<EmbeddedVpnNodeOption, int> seen;
    seen.insert(a, 1);
    // Inserting an equal key overwrites the stored value instead of adding an entry, which works
    // only if equality and hash agree.
    seen.insert(renamed, 2);
    EXPECT_EQ(seen.size(), 1);
}

}  // namespace
