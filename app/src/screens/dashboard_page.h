// What the dashboard decides: the VPN card's status text, its one action
// button (label, icon, whether it works and what it does), the TUN and
// "no location" notices, the runtime panel's values, the binding picker's
// choice, and the summary cards' texts (service, server selection, profiles,
// tariffs). The QML reads them through DashboardPageModel.
#pragma once

#include "embedded_vpn_state.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace dashboard_page {

// What pressing the action button does.
enum class VpnCommand { none, connect, disconnect };

struct VpnAction {
    QString label;
    // Icon name; empty while the button shows a progress indicator instead.
    QString iconName;
    bool busy = false;
    VpnCommand command = VpnCommand::none;

    bool enabled() const { return command != VpnCommand::none; }
};

// A state whose outcome is still open: connecting, disconnecting, or
// waiting for the system's permission.
bool isTransitional(EmbeddedVpnState state);

QString statusText(EmbeddedVpnState state);
// While a dropped tunnel is being brought back (`attempt` from 1 of
// `attempts`): "Переподключение… Попытка 2 из 3."
QString reconnectingText(int attempt, int attempts);
VpnAction vpnAction(EmbeddedVpnState state, bool measuringPings, bool tunEnabled, bool canConnect);
// While a dropped tunnel is being brought back, the one action stops it,
// in the pause as while a try is under way.
VpnAction reconnectingAction();
bool showsTunNotice(bool tunEnabled, EmbeddedVpnState state);
// "Сейчас нет подходящей локации…": nothing to connect to and nothing going on.
bool showsNoLocationNotice(bool canConnect, EmbeddedVpnState state, bool measuringPings);
// The prompt above the binding picker for this computer's platform value.
QString bindingPrompt(const QString& platform);
QString candidateLabel(const QString& label, const QString& platform);

// The runtime panel: a disconnected tunnel shows zeros whatever the last
// snapshot held.
QString sessionDuration(EmbeddedVpnState state, qint64 connectedDurationMs);
bool showsTraffic(EmbeddedVpnState state, bool trafficAvailable);
QString selectionModeLabel(const QString& mode);
// `nodeName`/`nodeCode` are the identified node (none when unknown);
// `latencyMs` the snapshot's latency of the node in use, when it has one.
QString actualServerLine(EmbeddedVpnState state, const std::optional<QString>& nodeName, const QString& nodeCode,
                         std::optional<int> latencyMs);

// Service card.
QString serviceStatusText(bool hasStatus, const QString& status, qint64 activeNodes);
QString serviceStatusIcon(bool hasStatus, const QString& status);

// Server selection card.
QString serverNodeLine(const std::optional<QString>& nodeName, const QString& nodeCode, bool hasNodes);
// 05.03 09:07, in local time.
QString serverRefreshTime(const QDateTime& time);
QString serversLastUpdated(const std::optional<QDateTime>& updatedAt, const std::optional<QString>& revision);

// Profiles card.
QString profilesSummary(int total, int ready);
// Empty when every profile is ready.
QString profilesNotReadyText(int total, int ready);

// Tariffs card: one tag per paid tariff, "Месяц: 199 ₽".
QString tariffTag(const QString& name, qint64 priceMinor);
inline const QString kNoTariffsText = QStringLiteral("Тарифы временно недоступны.");

}  // namespace dashboard_page

class DashboardPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // States travel by name (EmbeddedVpnController.stateName).
    // `reconnectAttempt` is EmbeddedVpnController.reconnectAttempt (0: none).
    Q_INVOKABLE static QString statusText(const QString& stateName, int reconnectAttempt = 0,
                                          int reconnectAttempts = 0);
    // {label, iconName, busy, enabled, command: "connect" | "disconnect" | ""}.
    Q_INVOKABLE static QVariantMap vpnAction(const QString& stateName, bool measuringPings, bool tunEnabled,
                                             bool canConnect, int reconnectAttempt = 0);
    Q_INVOKABLE static bool showsTunNotice(bool tunEnabled, const QString& stateName);
    Q_INVOKABLE static bool showsNoLocationNotice(bool canConnect, const QString& stateName, bool measuringPings);
    // For the platform this program runs on.
    Q_INVOKABLE static QString bindingPrompt();
    Q_INVOKABLE static QString candidateLabel(const QVariant& candidate);
    // The chosen identifier while it is still among `candidates`, else "".
    Q_INVOKABLE static QString shownCandidate(const QString& chosenId, const QVariantList& candidates);

    Q_INVOKABLE static QString sessionDuration(const QString& stateName, const QVariant& snapshot);
    // The four metric values: sent, received, upload rate, download rate.
    Q_INVOKABLE static QStringList trafficValues(const QString& stateName, const QVariant& snapshot);
    Q_INVOKABLE static QString selectionModeLabel(const QString& mode);
    // actualNode and connectedLatencyMs of the controller (undefined when absent).
    Q_INVOKABLE static QString actualServerLine(const QString& stateName, const QVariant& actualNode,
                                                const QVariant& connectedLatencyMs);

    Q_INVOKABLE static QString serviceStatusText(const QVariant& serviceStatus);
    Q_INVOKABLE static QString serviceStatusIcon(const QVariant& serviceStatus);

    // `node` an EmbeddedVpnNodeOption or undefined.
    Q_INVOKABLE static QString serverNodeLine(const QVariant& node, int nodeCount);
    Q_INVOKABLE static QString serversLastUpdated(const QVariant& updatedAt, const QVariant& revision);

    Q_INVOKABLE static QString profilesSummary(const QVariantList& profiles);
    Q_INVOKABLE static QString profilesNotReadyText(const QVariantList& profiles);

    // Tags of the paid tariffs in service order; empty when there are none.
    Q_INVOKABLE static QStringList tariffTags(const QVariantList& tariffs);
    Q_INVOKABLE static QString noTariffsText() { return dashboard_page::kNoTariffsText; }
};
