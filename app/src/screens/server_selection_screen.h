// What the server selection screen decides: the ping text and its colour
// by quality bucket, whether choosing is possible in the VPN's state, when
// the ping can be measured again, and the automatic tile's subtitle. The
// QML reads them through ServerSelectionScreenModel.
#pragma once

#include "embedded_vpn_state.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace server_selection_screen {

// "42 мс"; "—" when nothing is known (a measured 0 still reads "0 мс").
QString pingLabel(std::optional<int> latencyMs);
// Green up to 120 ms, amber up to 250, the error colour above, the muted
// outline colour when the node was not measured or did not answer (0 or less).
QColor pingColor(std::optional<int> latencyMs);
// Tiles ignore taps while a measurement or a state change is under way.
bool choosingBlocked(EmbeddedVpnState state, bool measuringPings);
bool canRefreshPings(EmbeddedVpnState state, bool measuringPings);
// `nodeName`/`nodeCode` of the node in use, none when it is not identified.
QString automaticSubtitle(const std::optional<QString>& nodeName, const QString& nodeCode);

}  // namespace server_selection_screen

class ServerSelectionScreenModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // Latencies arrive as a number or undefined (latencyForKey).
    Q_INVOKABLE static QString pingLabel(const QVariant& latencyMs);
    Q_INVOKABLE static QColor pingColor(const QVariant& latencyMs);
    Q_INVOKABLE static bool choosingBlocked(const QString& stateName, bool measuringPings);
    Q_INVOKABLE static bool canRefreshPings(const QString& stateName, bool measuringPings);
    // The controller's actualNode (undefined when none).
    Q_INVOKABLE static QString automaticSubtitle(const QVariant& actualNode);
    // The node tile's title and its accessible name.
    Q_INVOKABLE static QString nodeTitle(const QVariant& option);
    Q_INVOKABLE static QString nodeAccessibleName(const QVariant& option, const QVariant& latencyMs);
};
