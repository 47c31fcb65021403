// The snapshot read from the native side's "getRuntimeSnapshot" reply.

#include "vpn_runtime_snapshot.h"

#include <gtest/gtest.h>

using quorix::toolkit::EncodableMap;
using quorix::toolkit::EncodableValue;

namespace {

TEST(VpnRuntimeSnapshotFromMap, MissingMapGivesTheEmptySnapshot) {
    // None of these is a map: a default-constructed value, a string and a list. A reply of the
    // wrong type has to fall back to the default snapshot instead of throwing.
    for (const EncodableValue& value : {EncodableValue(), EncodableValue("text"), EncodableValue(quorix::toolkit::EncodableList{})}) {
        EXPECT_EQ(VpnRuntimeSnapshot::fromMap(value), VpnRuntimeSnapshot());
    }
    const VpnRuntimeSnapshot empty;
    EXPECT_FALSE(empty.trafficAvailable());
    EXPECT_EQ(empty.connectedDuration().count(), 0);
    EXPECT_FALSE(empty.routeSelectionTag().has_value());
    EXPECT_TRUE(empty.nodeLatencyMs().isEmpty());
}

// Each field is read on its own, so one entry with an unusable value falls back to its default
// without spoiling the others.
TEST(VpnRuntimeSnapshotFromMap, ReadsNumbersLeniently) {
    const auto snapshot = VpnRuntimeSnapshot::fromMap(EncodableMap{
        {"connectedDurationMs", std::int64_t{65'000}},
        {"trafficAvailable", true},
        {"uplinkBytesPerSecond", 12.9},
        {"downlinkBytesPerSecond", "7"},
        {"uplinkTotalBytes", std::int64_t{5'000'000'000}},
        {"downlinkTotalBytes", EncodableValue()},
        {"activeConnections", std::int64_t{3}},
        {"routeSelectionTag", "quorix-auto"},
        {"actualOutboundTag", "quorix-node-2"},
    });
    EXPECT_EQ(snapshot.connectedDuration().count(), 65'000);
    EXPECT_TRUE(snapshot.trafficAvailable());
    // A fractional number is cut, not rounded: 12.9 gives 12, not 13.
    EXPECT_EQ(snapshot.uplinkBytesPerSecond(), 12);
    // A number inside a string is not parsed, so "7" counts as no value and reads as 0.
    EXPECT_EQ(snapshot.downlinkBytesPerSecond(), 0);
    // Five billion does not fit in 32 bits, so the totals must stay 64-bit all the way from the
    // map to the getter.
    EXPECT_EQ(snapshot.uplinkTotalBytes(), 5'000'000'000);
    EXPECT_EQ(snapshot.downlinkTotalBytes(), 0);
    EXPECT_EQ(snapshot.activeConnections(), 3);
    EXPECT_EQ(snapshot.routeSelectionTag(), QStringLiteral("quorix-auto"));
    EXPECT_EQ(snapshot.actualOutboundTag(), QStringLiteral("quorix-node-2"));
}

TEST(VpnRuntimeSnapshotFromMap, TrafficAvailableOnlyForBooleanTrue) {
    // The string "true" and the integer 1 are not converted to a boolean; they read the same as an
    // explicit false.
    for (const EncodableValue& value : {EncodableValue("true"), EncodableValue(1), EncodableValue(false)}) {
        EXPECT_FALSE(VpnRuntimeSnapshot::fromMap(EncodableMap{{"trafficAvailable", value}}).trafficAvailable());
    }
}

TEST(VpnRuntimeSnapshotFromMap, KeepsOnlyOurTags) {
    // Two of these start with "quorix-" and are still refused, so the prefix alone does not make a
    // tag acceptable. The empty string must become an absent tag, not a present but empty one.
    for (const char* foreign : {"direct", "GLOBAL", "quorix-route", "quorix-probe-1", ""}) {
        const auto snapshot = VpnRuntimeSnapshot::fromMap(
            EncodableMap{{"routeSelectionTag", foreign}, {"actualOutboundTag", foreign}});
        EXPECT_FALSE(snapshot.routeSelectionTag().has_value()) << foreign;
        EXPECT_FALSE(snapshot.actualOutboundTag().has_value()) << foreign;
    }
}

TEST(VpnRuntimeSnapshotFromMap, LatenciesBelowOneOrNotNumbersAreAbsent) {
    const auto snapshot = VpnRuntimeSnapshot::fromMap(EncodableMap{{"nodeLatencyMs", EncodableMap{
        {"quorix-node-1", std::int64_t{42}},
        {"quorix-node-2", 0},
        {"quorix-node-3", 7.8},
        {"quorix-node-4", "15"},
        {"quorix-node-5", EncodableValue()},
        {"quorix-node-6", 0.5},
        {"quorix-auto", 10},
        {"direct", 10},
    }}});
    // Node tags without a usable latency keep their key with no value, while "quorix-auto" and
    // "direct" lose the key altogether. 7.8 is cut to 7, and 0.5 ends up absent because it is
    // below one.
    const VpnRuntimeSnapshot::LatencyMap expected{
        {QStringLiteral("quorix-node-1"), 42},          {QStringLiteral("quorix-node-2"), std::nullopt},
        {QStringLiteral("quorix-node-3"), 7},           {QStringLiteral("quorix-node-4"), std::nullopt},
        {QStringLiteral("quorix-node-5"), std::nullopt}, {QStringLiteral("quorix-node-6"), std::nullopt},
    };
    EXPECT_EQ(snapshot.nodeLatencyMs(), expected);
}

TEST(VpnRuntimeSnapshot, CopyWithReplacesOnlyLatencies) {
    const auto original = VpnRuntimeSnapshot::fromMap(EncodableMap{
        {"uplinkTotalBytes", 10}, {"routeSelectionTag", "quorix-node-1"},
        {"nodeLatencyMs", EncodableMap{{"quorix-node-1", 5}}}});
    // The new latency map replaces the old one in the copy only: the copy reads 9 while the
    // original still reads 5, and the other fields carry over.
    const auto copy = original.copyWith({{QStringLiteral("quorix-node-1"), 9}});
    EXPECT_EQ(copy.nodeLatencyMs().value(QStringLiteral("quorix-node-1")), 9);
    EXPECT_EQ(original.nodeLatencyMs().value(QStringLiteral("quorix-node-1")), 5);
    EXPECT_EQ(copy.uplinkTotalBytes(), 10);
    EXPECT_EQ(copy.routeSelectionTag(), original.routeSelectionTag());
}

}  // namespace
