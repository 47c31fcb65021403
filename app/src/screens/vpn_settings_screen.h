// What the VPN settings screen decides: the one-line diagnosis of the VPN
// state, when the TUN switch and the ping button may be used, the ping row's
// subtitle and the statistics rows of the current session. The QML reads
// them through VpnSettingsModel.
#pragma once

#include "embedded_vpn_state.h"
#include "vpn_runtime_snapshot.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace vpn_settings_screen {

QString diagnosticsSummary(EmbeddedVpnState state, bool canConnect);
// The TUN mode cannot change while pings are measured or a tunnel is being
// set up or torn down.
bool tunSwitchEnabled(EmbeddedVpnState state, bool measuringPings);
// Pings are measured only with the VPN fully up or fully down.
bool pingButtonEnabled(EmbeddedVpnState state, bool measuringPings);
QString pingRowSubtitle(EmbeddedVpnState state);
// The notice under the TUN switch names the system the program runs on.
QString modesNotice();

struct Statistics {
    QString duration;
    QString traffic;
    QString rate;
    QString connections;
};
// The session time always comes from the snapshot; traffic figures only
// when the runtime reports them, zeros otherwise.
Statistics statistics(const VpnRuntimeSnapshot& snapshot);

}  // namespace vpn_settings_screen

class VpnSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // States by the VPN controller's stateName ("connected", "permissionRequired").
    Q_INVOKABLE static QString diagnosticsSummary(const QString& stateName, bool canConnect);
    Q_INVOKABLE static bool tunSwitchEnabled(const QString& stateName, bool measuringPings);
    Q_INVOKABLE static bool pingButtonEnabled(const QString& stateName, bool measuringPings);
    Q_INVOKABLE static QString pingRowSubtitle(const QString& stateName);
    Q_INVOKABLE static QString modesNotice();
    // {duration, traffic, rate, connections} of the VPN controller's runtimeSnapshot.
    Q_INVOKABLE static QVariantMap statistics(const QVariant& snapshot);
};
