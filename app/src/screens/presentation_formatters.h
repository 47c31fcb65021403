// The Russian display texts several screens share: device states,
// platforms, short node labels, connection counts and profile status views.
// Pure functions; every input yields a text. The traffic and duration texts
// live beside the node ordering in vpn_server_selection.h.
#pragma once

#include <QString>

// Service keywords are compared after trimming and lower-casing.

// "Активно", "Настраивается", "Требует внимания", ...; an unknown or empty
// state reads "Готово к работе" for a usable device.
QString deviceStateLabel(const QString& state, bool usable);
// "Android", "iOS", "macOS", "Роутер", ...; anything unknown (also empty)
// reads "Другая платформа".
QString platformLabel(const QString& platform);
// A node or server label without its "VPN server:" style prefix; a label
// naming a known country as a whole word becomes that country with its flag
// ("🇩🇪 Германия"). An empty label reads "Узел".
QString compactNodeLabel(const QString& label);
// "1 подключение", "3 подключения", "5 подключений".
QString connectionsLabel(int count);
// "3 подключения готовы к работе."
QString readyConnectionsMessage(int count);
// "3 подключения пока не готовы. Требуется обновление данных."
QString notReadyConnectionsMessage(int count);

// What the profile card shows for a profile.
enum class VpnProfileStatusView {
    ready,
    updateRequired,
    preparing,
    paused,
    disabled,
    expired,
};

// A usable profile is ready whatever its status text; otherwise the status
// decides, and an unknown one means the list needs an update.
VpnProfileStatusView profileStatusView(const QString& status, bool usable);
QString vpnProfileStatusLabel(VpnProfileStatusView view);
// Empty for a ready profile.
QString vpnProfileStatusHint(VpnProfileStatusView view);
// Only ready is good: primary colour and a check icon; the others use the
// error colour and an information icon.
bool isGoodVpnProfileStatus(VpnProfileStatusView view);
// The enumerator's own name ("ready", "updateRequired", ...): what QML gets.
QString vpnProfileStatusName(VpnProfileStatusView view);
// The reverse of vpnProfileStatusName; an unknown name gives updateRequired.
VpnProfileStatusView vpnProfileStatusFromName(const QString& name);
