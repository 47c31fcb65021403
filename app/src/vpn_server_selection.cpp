/*
 * Builds the list of VPN nodes a user can pick and sorts measured latencies into named quality
 * bands. currentVpnNodeOptions makes one option per connectable node of the current device, and
 * toVariantList wraps those options in QVariants, keeping their order. The latency functions are
 * independent of that path.
 */
#include "vpn_server_selection.h"

// The key reads the members, not the moved-from parameters, so _deviceId and _node must be
// declared before _selectionKey. The 0x1F separator keeps "ab" + "c" distinct from "a" + "bc".
EmbeddedVpnNodeOption::EmbeddedVpnNodeOption(QString deviceId, QString deviceLabel, CurrentVpnNode node)
    : _deviceId(std::move(deviceId)),
      _deviceLabel(std::move(deviceLabel)),
      _node(std::move(node)),
      _selectionKey(_deviceId + QChar(0x1F) + _node.code()) {}

QString EmbeddedVpnNodeOption::toString() const {
    return QStringLiteral("EmbeddedVpnNodeOption(") + _selectionKey + QLatin1Char(')');
}

QList<EmbeddedVpnNodeOption> currentVpnNodeOptions(const std::optional<CurrentVpnDeviceState>& deviceState) {
    QList<EmbeddedVpnNodeOption> options;
    if (!deviceState || deviceState->bindingRequired() || !deviceState->device()) return options;
    const CurrentVpnDevice& device = *deviceState->device();
    for (const CurrentVpnNode& node : device.nodes()) {
        if (node.canConnect()) options.append(EmbeddedVpnNodeOption(device.id(), device.label(), node));
    }
    return options;
}

QVariantList toVariantList(const QList<EmbeddedVpnNodeOption>& options) {
    QVariantList list;
    list.reserve(options.size());
    for (const EmbeddedVpnNodeOption& option : options) list.append(QVariant::fromValue(option));
    return list;
}

// Both limits are inclusive: 120 is fast, 121 and 250 are medium, 251 is slow. Zero and negative
// values count as no measurement.
VpnPingQuality vpnPingQuality(std::optional<int> latencyMs) {
    if (!latencyMs || *latencyMs < 1) return VpnPingQuality::unavailable;
    if (*latencyMs <= 120) return VpnPingQuality::fast;
    if (*latencyMs <= 250) return VpnPingQuality::medium;
    return VpnPingQuality::slow;
}

QString vpnPingQualityName(VpnPingQuality quality) {
    switch (quality) {
    case VpnPingQuality::fast: return QStringLiteral("fast");
    case VpnPingQuality::medium: return QStringLiteral("medium");
    case VpnPingQuality::slow: return QStringLiteral("slow");
    case VpnPingQuality::unavailable: break;
    }
    return QStringLiteral("unavailable");
}
