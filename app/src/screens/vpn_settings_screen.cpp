/*
 * Turns the VPN state and a runtime snapshot into the texts and enabled flags of the settings
 * screen. The rules are free functions over EmbeddedVpnState and VpnRuntimeSnapshot that keep no
 * state, so they can be called in any order. The VpnSettingsModel methods below them are the QML
 * side: they convert a state name or a QVariant to the C++ type and pass it on.
 */
#include "vpn_settings_screen.h"

#include "vpn_server_selection.h"


namespace vpn_settings_screen {

// canConnect matters only for the two states that break out of the switch; the others return their
// text whatever its value. With disconnecting and canConnect true, the text already says that the
// VPN is off.
QString diagnosticsSummary(EmbeddedVpnState state, bool canConnect) {
    switch (state) {
    case EmbeddedVpnState::connected: return QStringLiteral("VPN runtime сообщает: подключено.");
    case EmbeddedVpnState::connecting:
    case EmbeddedVpnState::permissionRequired: return QStringLiteral("Подключение ещё устанавливается.");
    case EmbeddedVpnState::unsupported:
        return QStringLiteral("Нативный VPN runtime для этой платформы ещё не подключён.");
    case EmbeddedVpnState::error: return QStringLiteral("Runtime сообщил об ошибке подключения.");
    case EmbeddedVpnState::disconnected:
    case EmbeddedVpnState::disconnecting: break;
    }
    return canConnect ? QStringLiteral("Конфигурация готова; VPN сейчас отключён.")
                      : QStringLiteral("Нет готовой конфигурации для подключения.");
}

bool tunSwitchEnabled(EmbeddedVpnState state, bool measuringPings) {
    if (measuringPings) return false;
    // Error and unsupported leave the switch usable, whereas pingButtonEnabled refuses both.
    return state != EmbeddedVpnState::connecting && state != EmbeddedVpnState::permissionRequired &&
           state != EmbeddedVpnState::disconnecting;
}

bool pingButtonEnabled(EmbeddedVpnState state, bool measuringPings) {
    return !measuringPings && (state == EmbeddedVpnState::disconnected || state == EmbeddedVpnState::connected);
}

QString pingRowSubtitle(EmbeddedVpnState state) {
    return state == EmbeddedVpnState::connected ? QStringLiteral("Реальное измерение через работающий libbox.")
                                                : QStringLiteral("Реальное измерение libbox без включения VPN.");
}

QString modesNotice() {
#ifdef Q_OS_WIN
    // Chosen when the program is built, not at run time: a build for any system but Windows gets
    // the Linux text.
    return QStringLiteral("В Windows TUN и системный прокси — разные режимы. Proxy-only не включается, пока "
                          "отдельная реализация не будет проверена.");
#else
    return QStringLiteral("В Linux TUN и системный прокси — разные режимы. Proxy-only не включается, пока "
                          "отдельная реализация не будет проверена.");
#endif
}

Statistics statistics(const VpnRuntimeSnapshot& snapshot) {
    Statistics rows;
    // Set before the traffic check, so the session time shows even when there are no traffic
    // figures.
    rows.duration = formatVpnDuration(snapshot.connectedDuration());
    if (snapshot.trafficAvailable()) {
        // Downlink comes first, then uplink. This row has no arrows, so the order alone tells them
        // apart and must match the rate row.
        rows.traffic = formatVpnBytes(snapshot.downlinkTotalBytes()) + QStringLiteral(" / ") +
                       formatVpnBytes(snapshot.uplinkTotalBytes());
        rows.rate = QStringLiteral("↓ ") + formatVpnRate(snapshot.downlinkBytesPerSecond()) + QStringLiteral(" · ↑ ") +
                    formatVpnRate(snapshot.uplinkBytesPerSecond());
        rows.connections = QString::number(snapshot.activeConnections());
    } else {
        // Written out by hand, so a change to the layout of the rows above must be repeated here.
        rows.traffic = QStringLiteral("0 B / 0 B");
        rows.rate = QStringLiteral("↓ 0 B/s · ↑ 0 B/s");
        rows.connections = QStringLiteral("0");
    }
    return rows;
}

}  // namespace vpn_settings_screen

QString VpnSettingsModel::diagnosticsSummary(const QString& stateName, bool canConnect) {
    return vpn_settings_screen::diagnosticsSummary(embeddedVpnStateFromName(stateName), canConnect);
}

bool VpnSettingsModel::tunSwitchEnabled(const QString& stateName, bool measuringPings) {
    return vpn_settings_screen::tunSwitchEnabled(embeddedVpnStateFromName(stateName), measuringPings);
}

bool VpnSettingsModel::pingButtonEnabled(const QString& stateName, bool measuringPings) {
    return vpn_settings_screen::pingButtonEnabled(embeddedVpnStateFromName(stateName), measuringPings);
}

QString VpnSettingsModel::pingRowSubtitle(const QString& stateName) {
    return vpn_settings_screen::pingRowSubtitle(embeddedVpnStateFromName(stateName));
}

QString VpnSettingsModel::modesNotice() { return vpn_settings_screen::modesNotice(); }

QVariantMap VpnSettingsModel::statistics(const QVariant& snapshot) {
    // An undefined value or one of another type becomes a default-constructed snapshot, so QML
    // still gets all four rows.
    const auto rows = vpn_settings_screen::statistics(
        snapshot.canConvert<VpnRuntimeSnapshot>() ? snapshot.value<VpnRuntimeSnapshot>() : VpnRuntimeSnapshot());
    // QML looks these keys up by name; a renamed key would read as undefined there without a build
    // error.
    return {{QStringLiteral("duration"), rows.duration},
            {QStringLiteral("traffic"), rows.traffic},
            {QStringLiteral("rate"), rows.rate},
            {QStringLiteral("connections"), rows.connections}};
}
