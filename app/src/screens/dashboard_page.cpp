/*
 * Turns the VPN state and the account, device and server data into the texts, icons and flags of
 * the dashboard. The functions in the dashboard_page namespace take typed values and make the
 * decisions. The DashboardPageModel methods below them unpack what QML passes, a state name and
 * QVariants, put an absent or neutral value where one does not convert, and hand the rest on.
 * Nothing is stored between calls, so they can be made in any order, and QML has to call again
 * when an input changes.
 */
#include "dashboard_page.h"

#include "models_json.h"

#include "models_account.h"
#include "models_current_device.h"
#include "models_devices.h"
#include "platform_info.h"
#include "presentation_formatters.h"
#include "server_selection_screen.h"
#include "vpn_runtime_snapshot.h"
#include "vpn_server_selection.h"

#include <chrono>
#include <utility>

namespace dashboard_page {

// Both vpnAction and showsNoLocationNotice ask this, so a state added here makes the button busy
// and hides the notice together.
bool isTransitional(EmbeddedVpnState state) {
    return state == EmbeddedVpnState::connecting || state == EmbeddedVpnState::permissionRequired ||
           state == EmbeddedVpnState::disconnecting;
}

// The switch has no default label, so a compiler with switch warnings on can point out a state
// added without a text.
QString statusText(EmbeddedVpnState state) {
    switch (state) {
    case EmbeddedVpnState::unsupported: return QStringLiteral("Встроенный VPN недоступен.");
    case EmbeddedVpnState::disconnected: return QStringLiteral("VPN отключён.");
    case EmbeddedVpnState::permissionRequired:
        return QStringLiteral("Для подключения требуется системное разрешение Android.");
    case EmbeddedVpnState::connecting: return QStringLiteral("VPN подключается…");
    case EmbeddedVpnState::connected: return QStringLiteral("VPN подключён.");
    case EmbeddedVpnState::disconnecting: return QStringLiteral("VPN отключается…");
    case EmbeddedVpnState::error: break;
    }
    // Reached by the error state and by a value outside the listed ones.
    return QStringLiteral("Подключение не установлено.");
}

// Each arg() fills the lowest-numbered marker left, so the attempt has to be passed before the
// total.
QString reconnectingText(int attempt, int attempts) {
    return QStringLiteral("Переподключение… Попытка %1 из %2.").arg(attempt).arg(attempts);
}

// The values go by position: label, icon, busy, command. Busy stays false and the command is set,
// which is what makes enabled() true.
VpnAction reconnectingAction() {
    return {QStringLiteral("Отключить"), QStringLiteral("stop_circle"), false, VpnCommand::disconnect};
}

// The order of the checks decides: work in progress first, then the TUN switch, then an open
// connection, and canConnect last.
VpnAction vpnAction(EmbeddedVpnState state, bool measuringPings, bool tunEnabled, bool canConnect) {
    const bool connected = state == EmbeddedVpnState::connected;
    const QString connect = QStringLiteral("Подключить");
    const QString play = QStringLiteral("play_arrow");
    // Measuring blocks the button even on an open tunnel: connected with measuringPings set gives
    // "Отключить" with no icon, busy, and no command until the measuring ends.
    if (measuringPings || isTransitional(state)) {
        // A tunnel on its way down is still the connected one: the busy
        // button names what is being done, not the opposite.
        const bool endingConnection = connected || state == EmbeddedVpnState::disconnecting;
        return {endingConnection ? QStringLiteral("Отключить") : connect, QString(), true, VpnCommand::none};
    }
    // A connected tunnel is let through here, so it can still be stopped after TUN has been
    // switched off.
    if (!tunEnabled && !connected) return {connect, play, false, VpnCommand::none};
    if (connected) return {QStringLiteral("Отключить"), QStringLiteral("stop_circle"), false, VpnCommand::disconnect};
    // Only disconnected, error and unsupported get this far, and canConnect alone decides for
    // them. After an error the same button therefore serves as the retry.
    if (canConnect) return {connect, play, false, VpnCommand::connect};
    // Looks the same as the working button, but without a command enabled() is false.
    return {connect, play, false, VpnCommand::none};
}

// Transitional states are not excluded, unlike in showsNoLocationNotice: with TUN off the notice
// also shows while the tunnel is connecting or disconnecting.
bool showsTunNotice(bool tunEnabled, EmbeddedVpnState state) {
    return !tunEnabled && state != EmbeddedVpnState::connected;
}

// Independent of the TUN notice: when disconnected with TUN off and canConnect false, both
// functions return true.
bool showsNoLocationNotice(bool canConnect, EmbeddedVpnState state, bool measuringPings) {
    return !canConnect && state != EmbeddedVpnState::connected && !measuringPings && !isTransitional(state);
}

// Case and surrounding spaces do not matter, so " Windows " gets the Windows prompt.
QString bindingPrompt(const QString& platform) {
    if (platform.trimmed().compare(QStringLiteral("windows"), Qt::CaseInsensitive) == 0) {
        return QStringLiteral("Один раз выберите Windows-устройство кабинета для этого компьютера.");
    }
    // Another desktop (this program on Linux) is a computer too, not a phone.
    const QString normalized = platform.trimmed().toLower();
    if (normalized == QLatin1String("linux") || normalized == QLatin1String("macos")) {
        return QStringLiteral("Один раз выберите устройство кабинета для этого компьютера.");
    }
    // The fallback for whatever was not matched above, an empty platform included.
    return QStringLiteral("Один раз выберите устройство кабинета для этого телефона.");
}

// Joined with + instead of arg(), so a label that contains "%1" comes through unchanged.
QString candidateLabel(const QString& label, const QString& platform) {
    return label + QStringLiteral(" · ") + platformLabel(platform);
}

// Transitional states count as not connected, so the clock falls to zero as soon as disconnecting
// begins, even if the snapshot still holds a duration.
QString sessionDuration(EmbeddedVpnState state, qint64 connectedDurationMs) {
    const qint64 shown = state == EmbeddedVpnState::connected ? connectedDurationMs : 0;
    return formatVpnDuration(std::chrono::milliseconds(shown));
}

// When this is false, trafficValues shows its fixed zeros and leaves the snapshot's counters
// unread.
bool showsTraffic(EmbeddedVpnState state, bool trafficAvailable) {
    return state == EmbeddedVpnState::connected && trafficAvailable;
}

// The match is exact: an empty or unknown mode reads as automatic.
QString selectionModeLabel(const QString& mode) {
    return mode == QStringLiteral("manual") ? QStringLiteral("Вручную") : QStringLiteral("Автоматически");
}

// Built in two steps: the state picks the first part, then the known node adds its code and
// latency. Connected to a node with code "de-1" at 42 ms gives the compact name followed by " ·
// de-1 · 42 мс".
QString actualServerLine(EmbeddedVpnState state, const std::optional<QString>& nodeName, const QString& nodeCode,
                         std::optional<int> latencyMs) {
    QString line;
    if (state != EmbeddedVpnState::connected) {
        line = QStringLiteral("Не подключено");
    } else if (!nodeName) {
        line = QStringLiteral("Определяется…");
    } else {
        line = compactNodeLabel(*nodeName);
    }
    // This depends on the node and not on the state, so a known node keeps its code while the
    // tunnel is down: "Не подключено · de-1". Without a node the latency is dropped too, as there
    // is nothing it would belong to.
    if (nodeName) {
        line += QStringLiteral(" · ") + nodeCode;
        if (latencyMs) line += QStringLiteral(" · %1 мс").arg(*latencyMs);
    }
    return line;
}

// Without a status the other two arguments are not read. Any status other than exactly
// "operational", an empty one included, counts as limited service.
QString serviceStatusText(bool hasStatus, const QString& status, qint64 activeNodes) {
    if (!hasStatus) return QStringLiteral("Нет данных");
    if (status == QStringLiteral("operational")) {
        return QStringLiteral("Работает. Активных узлов: %1.").arg(activeNodes);
    }
    return QStringLiteral("Сервис временно работает с ограничениями.");
}

// Has to test for the same word as serviceStatusText, or the icon and the text would contradict
// each other.
QString serviceStatusIcon(bool hasStatus, const QString& status) {
    if (!hasStatus) return QString();
    return status == QStringLiteral("operational") ? QStringLiteral("check_circle") : QStringLiteral("info");
}

// A known node wins over hasNodes, and nodeCode is used only together with a name.
QString serverNodeLine(const std::optional<QString>& nodeName, const QString& nodeCode, bool hasNodes) {
    if (nodeName) return compactNodeLabel(*nodeName) + QStringLiteral(" · ") + nodeCode;
    return hasNodes ? QStringLiteral("Узел будет определён после подключения")
                    : QStringLiteral("Доступные узлы пока не получены");
}

// The conversion comes before the formatting: 06:07 UTC is shown as 09:07 on a computer at UTC+3.
QString serverRefreshTime(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("dd.MM HH:mm"));
}

// Without a time the revision is left out even when it is known. With both, the line reads like
// "Обновлено 05.03 09:07 · ревизия 12".
QString serversLastUpdated(const std::optional<QDateTime>& updatedAt, const std::optional<QString>& revision) {
    if (!updatedAt) return QStringLiteral("Список ещё не обновлялся");
    QString text = QStringLiteral("Обновлено ") + serverRefreshTime(*updatedAt);
    if (revision) text += QStringLiteral(" · ревизия ") + *revision;
    return text;
}

// Only an empty list gets the "not found" text; profiles of which none is ready go on to
// readyConnectionsMessage with 0.
QString profilesSummary(int total, int ready) {
    if (total <= 0) return QStringLiteral("Профили доступа пока не найдены.");
    return readyConnectionsMessage(ready);
}

// The comparison keeps a zero or negative count from the message: 5 profiles with 3 ready ask for
// the text for 2, while 3 of 3 give an empty string.
QString profilesNotReadyText(int total, int ready) {
    return total > ready ? notReadyConnectionsMessage(total - ready) : QString();
}

// The price comes in hundredths and is rounded to whole roubles, halves upwards: 19900 gives 199,
// 19949 also 199, and 19950 gives 200. The arg() call applies to the literal alone, so a "%1" in
// the name is not replaced.
QString tariffTag(const QString& name, qint64 priceMinor) {
    return name + QStringLiteral(": %1 ₽").arg(qRound64(static_cast<double>(priceMinor) / 100.0));
}

}  // namespace dashboard_page

namespace {

// Keeps "no value" apart from 0. QML's undefined arrives as an invalid QVariant and its null as a
// null one; both give none, as does a value that does not convert to a number.
std::optional<int> intOf(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    bool ok = false;
    const int number = value.toInt(&ok);
    return ok ? std::optional(number) : std::nullopt;
}

// Returns the total first, then the ready ones. An entry that does not convert still counts in the
// total, so it ends up among those not ready: four entries, one of them unreadable and three
// usable, give {4, 3}.
std::pair<int, int> profileCounts(const QVariantList& profiles) {
    int ready = 0;
    for (const QVariant& profile : profiles) {
        const auto summary = optionalFromVariant<VpnProfileSummary>(profile);
        if (summary && summary->usable()) ++ready;
    }
    return {static_cast<int>(profiles.size()), ready};
}

}  // namespace

// A running reconnect takes precedence over the state, whose name is then not even parsed.
QString DashboardPageModel::statusText(const QString& stateName, int reconnectAttempt, int reconnectAttempts) {
    if (reconnectAttempt > 0) return dashboard_page::reconnectingText(reconnectAttempt, reconnectAttempts);
    return dashboard_page::statusText(embeddedVpnStateFromName(stateName));
}

// Uses the same reconnectAttempt test as statusText, so text and button switch together. During a
// reconnect the pings, the TUN switch and canConnect have no influence.
QVariantMap DashboardPageModel::vpnAction(const QString& stateName, bool measuringPings, bool tunEnabled,
                                          bool canConnect, int reconnectAttempt) {
    using dashboard_page::VpnCommand;
    const auto action = reconnectAttempt > 0 ? dashboard_page::reconnectingAction()
                                             : dashboard_page::vpnAction(embeddedVpnStateFromName(stateName),
                                                                         measuringPings, tunEnabled, canConnect);
    // Stays empty for VpnCommand::none, so command is non-empty exactly when enabled is true.
    QString command;
    if (action.command == VpnCommand::connect) command = QStringLiteral("connect");
    if (action.command == VpnCommand::disconnect) command = QStringLiteral("disconnect");
    return {{QStringLiteral("label"), action.label},
            {QStringLiteral("iconName"), action.iconName},
            {QStringLiteral("busy"), action.busy},
            {QStringLiteral("enabled"), action.enabled()},
            {QStringLiteral("command"), command}};
}

bool DashboardPageModel::showsTunNotice(bool tunEnabled, const QString& stateName) {
    return dashboard_page::showsTunNotice(tunEnabled, embeddedVpnStateFromName(stateName));
}

bool DashboardPageModel::showsNoLocationNotice(bool canConnect, const QString& stateName, bool measuringPings) {
    return dashboard_page::showsNoLocationNotice(canConnect, embeddedVpnStateFromName(stateName), measuringPings);
}

QString DashboardPageModel::bindingPrompt() { return dashboard_page::bindingPrompt(platform_info::platformValue()); }

QString DashboardPageModel::candidateLabel(const QVariant& candidate) {
    const auto value = optionalFromVariant<CurrentVpnDeviceCandidate>(candidate);
    return value ? dashboard_page::candidateLabel(value->label(), value->platform()) : QString();
}

// Keeps a picker from showing a choice that has dropped out of a reloaded list. Entries that do
// not convert are passed over.
QString DashboardPageModel::shownCandidate(const QString& chosenId, const QVariantList& candidates) {
    if (chosenId.isEmpty()) return QString();
    for (const QVariant& candidate : candidates) {
        const auto value = optionalFromVariant<CurrentVpnDeviceCandidate>(candidate);
        if (value && value->id() == chosenId) return chosenId;
    }
    return QString();
}

// A missing snapshot is replaced by a default one, so the typed function needs no separate case
// for it.
QString DashboardPageModel::sessionDuration(const QString& stateName, const QVariant& snapshot) {
    const auto value = optionalFromVariant<VpnRuntimeSnapshot>(snapshot).value_or(VpnRuntimeSnapshot());
    return dashboard_page::sessionDuration(embeddedVpnStateFromName(stateName), value.connectedDurationMs());
}

// Both lists must keep the same length and order, since only the position tells the four values
// apart.
QStringList DashboardPageModel::trafficValues(const QString& stateName, const QVariant& snapshot) {
    const auto value = optionalFromVariant<VpnRuntimeSnapshot>(snapshot).value_or(VpnRuntimeSnapshot());
    if (!dashboard_page::showsTraffic(embeddedVpnStateFromName(stateName), value.trafficAvailable())) {
        return {QStringLiteral("0 B"), QStringLiteral("0 B"), QStringLiteral("0 B/s"), QStringLiteral("0 B/s")};
    }
    return {formatVpnBytes(value.uplinkTotalBytes()), formatVpnBytes(value.downlinkTotalBytes()),
            formatVpnRate(value.uplinkBytesPerSecond()), formatVpnRate(value.downlinkBytesPerSecond())};
}

QString DashboardPageModel::selectionModeLabel(const QString& mode) { return dashboard_page::selectionModeLabel(mode); }

// An absent node becomes no name and an empty code. The latency goes through intOf, so an
// undefined one is left out and not shown as 0 ms.
QString DashboardPageModel::actualServerLine(const QString& stateName, const QVariant& actualNode,
                                             const QVariant& connectedLatencyMs) {
    const auto node = optionalFromVariant<EmbeddedVpnNodeOption>(actualNode);
    return dashboard_page::actualServerLine(embeddedVpnStateFromName(stateName),
                                            node ? std::optional(node->node().name()) : std::nullopt,
                                            node ? node->node().code() : QString(), intOf(connectedLatencyMs));
}

// The empty text and the 0 in the second branch only fill the parameters; with false as the first
// argument they are not read.
QString DashboardPageModel::serviceStatusText(const QVariant& serviceStatus) {
    const auto status = optionalFromVariant<ServiceStatus>(serviceStatus);
    return status ? dashboard_page::serviceStatusText(true, status->status(), status->activeNodes())
                  : dashboard_page::serviceStatusText(false, QString(), 0);
}

QString DashboardPageModel::serviceStatusIcon(const QVariant& serviceStatus) {
    const auto status = optionalFromVariant<ServiceStatus>(serviceStatus);
    return status ? dashboard_page::serviceStatusIcon(true, status->status())
                  : dashboard_page::serviceStatusIcon(false, QString());
}

QString DashboardPageModel::serverNodeLine(const QVariant& node, int nodeCount) {
    const auto option = optionalFromVariant<EmbeddedVpnNodeOption>(node);
    return dashboard_page::serverNodeLine(option ? std::optional(option->node().name()) : std::nullopt,
                                          option ? option->node().code() : QString(), nodeCount > 0);
}

// The two values convert separately, so a missing revision does not cost the line its time.
QString DashboardPageModel::serversLastUpdated(const QVariant& updatedAt, const QVariant& revision) {
    return dashboard_page::serversLastUpdated(optionalFromVariant<QDateTime>(updatedAt), optionalFromVariant<QString>(revision));
}

// Counts through the same helper as profilesNotReadyText, so the two lines agree for one list.
QString DashboardPageModel::profilesSummary(const QVariantList& profiles) {
    const auto [total, ready] = profileCounts(profiles);
    return dashboard_page::profilesSummary(total, ready);
}

QString DashboardPageModel::profilesNotReadyText(const QVariantList& profiles) {
    const auto [total, ready] = profileCounts(profiles);
    return dashboard_page::profilesNotReadyText(total, ready);
}

// Trial tariffs and entries that do not convert are skipped, so a list of nothing but trials gives
// no tags.
QStringList DashboardPageModel::tariffTags(const QVariantList& tariffs) {
    QStringList tags;
    for (const QVariant& tariff : tariffs) {
        const auto summary = optionalFromVariant<TariffSummary>(tariff);
        if (summary && !summary->isTrial()) tags.append(dashboard_page::tariffTag(summary->name(), summary->priceMinor()));
    }
    return tags;
}
