/*
 * Turns the loosely typed map of a native reply into a typed snapshot, and prepares it for QML and
 * for comparison. fromMap looks fields up by name and converts them with small helpers that answer
 * "nothing" for a missing or mistyped value, so one bad field never spoils the others. It ends in
 * the constructor taking Fields, where both tags are filtered, whichever way the fields were
 * gathered.
 */
#include "vpn_runtime_snapshot.h"

#include "vpn_outbound_tags.h"

#include <cmath>
#include <limits>
#include <string>

using quorix::toolkit::EncodableMap;
using quorix::toolkit::EncodableValue;

namespace {

std::optional<QString> filteredTag(std::optional<QString> tag) {
    if (tag && VpnRuntimeSnapshot::acceptsTag(*tag)) {
        return tag;
    }
    return std::nullopt;
}

// Truncates toward zero; values outside 64 bits (or NaN) read as nothing.
std::optional<std::int64_t> truncatedDouble(double value) {
    // The bounds lie just inside the 64-bit range (about 9.22e18), because casting a double beyond
    // that range is undefined behaviour.
    if (!std::isfinite(value) || value >= 9.2e18 || value <= -9.2e18) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(std::trunc(value));
}

// An integer as it is, another number truncated, anything else nothing.
std::optional<std::int64_t> numberOf(const EncodableValue* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    if (const auto* integer = value->getIf<std::int64_t>()) {
        return *integer;
    }
    if (const auto* real = value->getIf<double>()) {
        return truncatedDouble(*real);
    }
    return std::nullopt;
}

// Returns null for a missing key, which numberOf and textOf accept, so lookups can be nested. The
// pointer refers into the map and must not outlive it.
const EncodableValue* field(const EncodableMap& map, const char* key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

std::optional<QString> textOf(const EncodableValue* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    if (const auto* text = value->getIf<std::string>()) {
        return QString::fromStdString(*text);
    }
    // A numeric tag becomes its digits, which filteredTag then drops: 7 reads as "7", without the
    // node prefix.
    if (const auto* integer = value->getIf<std::int64_t>()) {
        return QString::number(*integer);
    }
    // Other kinds never read as one of our tags.
    return std::nullopt;
}

}  // namespace

VpnRuntimeSnapshot::VpnRuntimeSnapshot(Fields fields) : _f(std::move(fields)) {
    _f.routeSelectionTag = filteredTag(_f.routeSelectionTag);
    _f.actualOutboundTag = filteredTag(_f.actualOutboundTag);
}

bool VpnRuntimeSnapshot::acceptsTag(const QString& tag) {
    // Only the start of a node tag is tested, not what follows it. The route selector's own tag is
    // refused.
    return tag == QLatin1String(vpn_outbound_tags::autoGroup) || tag.startsWith(QLatin1String(vpn_outbound_tags::nodePrefix));
}

// The tags were filtered when this snapshot was built, so a plain copy keeps that rule. The
// latencies are taken as given, without the range check of fromMap.
VpnRuntimeSnapshot VpnRuntimeSnapshot::copyWith(LatencyMap nodeLatencyMs) const {
    VpnRuntimeSnapshot copy = *this;
    copy._f.nodeLatencyMs = std::move(nodeLatencyMs);
    return copy;
}

VpnRuntimeSnapshot VpnRuntimeSnapshot::fromMap(const EncodableValue& value) {
    const auto* map = value.getIf<EncodableMap>();
    if (map == nullptr) {
        return {};
    }
    Fields f;
    if (const auto* latencies = field(*map, "nodeLatencyMs"); latencies != nullptr) {
        if (const auto* entries = latencies->getIf<EncodableMap>()) {
            for (const auto& [key, latency] : *entries) {
                const QString tag = QString::fromStdString(key);
                // Latencies are kept for nodes only, so an entry for the automatic group is
                // skipped here although acceptsTag would take it.
                if (!tag.startsWith(QLatin1String(vpn_outbound_tags::nodePrefix))) {
                    continue;
                }
                const auto ms = numberOf(&latency);
                // A node with an unusable latency keeps its key with no value, which sets "tested
                // but unreachable" apart from "not listed". For example, 84.7 is stored as 84,
                // while 0, 0.6 or a text gives no value. The upper bound keeps the cast to int
                // from overflowing.
                f.nodeLatencyMs.insert(tag, ms && *ms >= 1 && *ms <= std::numeric_limits<int>::max()
                                                ? std::optional<int>(static_cast<int>(*ms))
                                                : std::nullopt);
            }
        }
    }
    f.connectedDuration = std::chrono::milliseconds(numberOf(field(*map, "connectedDurationMs")).value_or(0));
    const auto* traffic = field(*map, "trafficAvailable");
    // Only a real boolean true counts; a number such as 1 reads as false.
    f.trafficAvailable = traffic != nullptr && traffic->holds<bool>() && *traffic->getIf<bool>();
    f.uplinkBytesPerSecond = numberOf(field(*map, "uplinkBytesPerSecond")).value_or(0);
    f.downlinkBytesPerSecond = numberOf(field(*map, "downlinkBytesPerSecond")).value_or(0);
    f.uplinkTotalBytes = numberOf(field(*map, "uplinkTotalBytes")).value_or(0);
    f.downlinkTotalBytes = numberOf(field(*map, "downlinkTotalBytes")).value_or(0);
    f.activeConnections = numberOf(field(*map, "activeConnections")).value_or(0);
    f.routeSelectionTag = textOf(field(*map, "routeSelectionTag"));
    f.actualOutboundTag = textOf(field(*map, "actualOutboundTag"));
    return VpnRuntimeSnapshot(std::move(f));
}

QVariantMap VpnRuntimeSnapshot::nodeLatencyVariantMap() const {
    QVariantMap result;
    for (auto it = _f.nodeLatencyMs.cbegin(); it != _f.nodeLatencyMs.cend(); ++it) {
        // An invalid QVariant keeps the key of an unreachable node in the map.
        result.insert(it.key(), it.value() ? QVariant(*it.value()) : QVariant());
    }
    return result;
}

bool operator==(const VpnRuntimeSnapshot& a, const VpnRuntimeSnapshot& b) {
    return a._f.connectedDuration == b._f.connectedDuration &&
           a._f.trafficAvailable == b._f.trafficAvailable &&
           a._f.uplinkBytesPerSecond == b._f.uplinkBytesPerSecond &&
           a._f.downlinkBytesPerSecond == b._f.downlinkBytesPerSecond &&
           a._f.uplinkTotalBytes == b._f.uplinkTotalBytes &&
           a._f.downlinkTotalBytes == b._f.downlinkTotalBytes &&
           a._f.activeConnections == b._f.activeConnections &&
           a._f.routeSelectionTag == b._f.routeSelectionTag &&
           a._f.actualOutboundTag == b._f.actualOutboundTag && a._f.nodeLatencyMs == b._f.nodeLatencyMs;
}
