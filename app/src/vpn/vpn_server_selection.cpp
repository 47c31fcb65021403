/*
 * Builds the list of nodes the user can connect to, and turns live figures into short texts and
 * quality names. currentVpnNodeOptions makes an option for each connectable node of the current
 * device, and toVariantList wraps those options in QVariants. The formatters keep no state and
 * work in integers; formatVpnRate builds on formatVpnBytes.
 */
#include "vpn_server_selection.h"

// The key reads the members, not the parameters, which are already moved from; so _deviceId and
// _node must be declared before _selectionKey. The separator keeps "a1" with "2" apart from "a"
// with "12".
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

VpnPingQuality vpnPingQuality(std::optional<int> latencyMs) {
    // Both upper bounds below are inclusive: 120 is fast, 121 and 250 are medium, 251 is slow.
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

namespace {

// value / unit rounded to one decimal place (halves up), in tenths. Split so
// that no product can overflow.
qint64 roundedTenths(qint64 value, qint64 unit) {
    // For 1536 and 1024: 1 * 10 + (5120 + 512) / 1024 = 15, shown as "1.5".
    return value / unit * 10 + ((value % unit) * 10 + unit / 2) / unit;
}

QString tenthsText(qint64 tenths) {
    return QString::number(tenths / 10) + QLatin1Char('.') + QString::number(tenths % 10);
}

}  // namespace

QString formatVpnBytes(qint64 bytes) {
    constexpr qint64 kilobyte = 1024;
    constexpr qint64 megabyte = 1024 * 1024;
    const qint64 count = std::max<qint64>(bytes, 0);
    if (count < kilobyte) return QString::number(count) + QStringLiteral(" B");
    if (count < megabyte) {
        // One decimal below 10 KB, whole kilobytes from there: 20000 bytes give "20 KB".
        const QString amount = count < 10 * kilobyte ? tenthsText(roundedTenths(count, kilobyte))
                                                     : QString::number((count + kilobyte / 2) / kilobyte);
        return amount + QStringLiteral(" KB");
    }
    // Megabytes are the largest unit, so 5 GB reads "5120.0 MB".
    return tenthsText(roundedTenths(count, megabyte)) + QStringLiteral(" MB");
}

QString formatVpnRate(qint64 bytesPerSecond) { return formatVpnBytes(bytesPerSecond) + QStringLiteral("/s"); }

QString formatVpnDuration(std::chrono::milliseconds duration) {
    // Caps the text at 99:59:59, so the hours stay two digits wide.
    constexpr qint64 limit = 99 * 3600 + 59 * 60 + 59;
    const qint64 seconds =
        std::clamp<qint64>(std::chrono::duration_cast<std::chrono::seconds>(duration).count(), 0, limit);
    const auto twoDigits = [](qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    // 3725 seconds give 1, 125 / 60 = 2 and 5: "01:02:05".
    return twoDigits(seconds / 3600) + QLatin1Char(':') + twoDigits(seconds % 3600 / 60) + QLatin1Char(':')
        + twoDigits(seconds % 60);
}
