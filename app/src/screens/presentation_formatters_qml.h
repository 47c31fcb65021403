// The shared display texts for QML, as the singleton PresentationFormatters:
// the functions of presentation_formatters.h and the traffic and duration
// texts of vpn_server_selection.h under the same names.
//
// A profile status view travels as its name ("ready", "updateRequired",
// "preparing", "paused", "disabled", "expired"); an unknown name is treated
// as "updateRequired". Durations are whole milliseconds, as in
// VpnRuntimeSnapshot.connectedDurationMs.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class PresentationFormatters : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE QString deviceStateLabel(const QString& state, bool usable) const;
    Q_INVOKABLE QString platformLabel(const QString& platform) const;
    Q_INVOKABLE QString compactNodeLabel(const QString& label) const;
    Q_INVOKABLE QString connectionsLabel(int count) const;
    Q_INVOKABLE QString readyConnectionsMessage(int count) const;
    Q_INVOKABLE QString notReadyConnectionsMessage(int count) const;

    // The view's name.
    Q_INVOKABLE QString profileStatusView(const QString& status, bool usable) const;
    Q_INVOKABLE QString vpnProfileStatusLabel(const QString& view) const;
    // Empty for "ready".
    Q_INVOKABLE QString vpnProfileStatusHint(const QString& view) const;
    Q_INVOKABLE bool isGoodVpnProfileStatus(const QString& view) const;

    Q_INVOKABLE QString formatVpnBytes(qint64 bytes) const;
    Q_INVOKABLE QString formatVpnRate(qint64 bytesPerSecond) const;
    Q_INVOKABLE QString formatVpnDuration(qint64 milliseconds) const;
};
