/*
 * Turns a node's latency, its name and the VPN's state into what the server tiles show and allow.
 * The namespace functions work on typed values, while the model's methods unpack what QML hands
 * over and pass it on. A latency or node that is absent or of the wrong type becomes nullopt on
 * the way, and each function has its own answer for that: a dash, the muted colour, the
 * recommendation text or an empty title.
 */
#include "server_selection_screen.h"

#include "presentation_formatters.h"
#include "vpn_server_selection.h"

namespace server_selection_screen {

namespace {

// The Material palette's green and amber accents, shade 400.
const QColor kFastColor(0xFF00E676);
const QColor kMediumColor(0xFFFFC400);
// The theme's error and outline tones (AppTheme).
const QColor kSlowColor(0xFFFFB4AB);
const QColor kUnavailableColor(0xFF8E9099);

}  // namespace

QString pingLabel(std::optional<int> latencyMs) {
    return latencyMs ? QStringLiteral("%1 мс").arg(*latencyMs) : QStringLiteral("—");
}

QColor pingColor(std::optional<int> latencyMs) {
    // There is no default, so a compiler that checks enum switches can point out a quality added
    // later; unavailable leaves through the return below.
    switch (vpnPingQuality(latencyMs)) {
    case VpnPingQuality::fast: return kFastColor;
    case VpnPingQuality::medium: return kMediumColor;
    case VpnPingQuality::slow: return kSlowColor;
    case VpnPingQuality::unavailable: break;
    }
    return kUnavailableColor;
}

bool choosingBlocked(EmbeddedVpnState state, bool measuringPings) {
    return measuringPings || state == EmbeddedVpnState::connecting || state == EmbeddedVpnState::permissionRequired ||
           state == EmbeddedVpnState::disconnecting;
}

// Lists the states that allow a refresh, where choosingBlocked lists those that forbid choosing.
// It is not the opposite of that function: a state named in neither leaves choosing open and
// refreshing off.
bool canRefreshPings(EmbeddedVpnState state, bool measuringPings) {
    return !measuringPings && (state == EmbeddedVpnState::disconnected || state == EmbeddedVpnState::connected);
}

QString automaticSubtitle(const std::optional<QString>& nodeName, const QString& nodeCode) {
    // The code is ignored without a name, so callers may pass an empty one.
    if (!nodeName) return QStringLiteral("Рекомендуется · минимальный доступный ping");
    return QStringLiteral("Сейчас: ") + compactNodeLabel(*nodeName) + QStringLiteral(" · ") + nodeCode;
}

}  // namespace server_selection_screen

namespace {

std::optional<int> latencyOf(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    bool ok = false;
    const int latency = value.toInt(&ok);
    // A failed toInt returns 0, which would show up as a measured "0 мс"; the flag keeps it apart
    // from a real zero.
    return ok ? std::optional(latency) : std::nullopt;
}

std::optional<EmbeddedVpnNodeOption> optionOf(const QVariant& value) {
    // Checked first because value() returns a default-constructed option when the conversion
    // fails, and that would pass for a real node.
    if (!value.isValid() || !value.canConvert<EmbeddedVpnNodeOption>()) return std::nullopt;
    return value.value<EmbeddedVpnNodeOption>();
}

}  // namespace

QString ServerSelectionScreenModel::pingLabel(const QVariant& latencyMs) {
    return server_selection_screen::pingLabel(latencyOf(latencyMs));
}

QColor ServerSelectionScreenModel::pingColor(const QVariant& latencyMs) {
    return server_selection_screen::pingColor(latencyOf(latencyMs));
}

bool ServerSelectionScreenModel::choosingBlocked(const QString& stateName, bool measuringPings) {
    return server_selection_screen::choosingBlocked(embeddedVpnStateFromName(stateName), measuringPings);
}

bool ServerSelectionScreenModel::canRefreshPings(const QString& stateName, bool measuringPings) {
    return server_selection_screen::canRefreshPings(embeddedVpnStateFromName(stateName), measuringPings);
}

QString ServerSelectionScreenModel::automaticSubtitle(const QVariant& actualNode) {
    const auto option = optionOf(actualNode);
    return option ? server_selection_screen::automaticSubtitle(option->node().name(), option->node().code())
                  : server_selection_screen::automaticSubtitle(std::nullopt, QString());
}

QString ServerSelectionScreenModel::nodeTitle(const QVariant& option) {
    const auto node = optionOf(option);
    return node ? compactNodeLabel(node->node().name()) : QString();
}

QString ServerSelectionScreenModel::nodeAccessibleName(const QVariant& option, const QVariant& latencyMs) {
    // Built from the same two texts the tile shows, so an unknown latency is read as the dash here
    // too.
    return nodeTitle(option) + QStringLiteral(", ") + pingLabel(latencyMs);
}
