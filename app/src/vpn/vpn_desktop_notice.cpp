/*
 * Maps each VPN event to a fixed Russian title and body, so nothing from the connection itself can
 * enter the text.
 */
#include "vpn_desktop_notice.h"

VpnDesktopNotice vpnDesktopNotice(EmbeddedVpnEvent event) {
    switch (event) {
    case EmbeddedVpnEvent::droppedReconnecting:
        return {QStringLiteral("VPN отключился"), QStringLiteral("Соединение прервалось. Переподключаемся…")};
    case EmbeddedVpnEvent::dropped:
        return {QStringLiteral("VPN отключился"),
                QStringLiteral("Соединение прервалось. Откройте Quorix, чтобы подключиться снова.")};
    case EmbeddedVpnEvent::restored:
        return {QStringLiteral("VPN снова подключён"), QStringLiteral("Соединение восстановлено.")};
    case EmbeddedVpnEvent::reconnectGaveUp:
        // Falls through to the return after the switch, which also covers a value outside the
        // enumeration.
        break;
    }
    return {QStringLiteral("VPN не подключён"),
            QStringLiteral("Переподключиться не удалось. Откройте Quorix, чтобы подключиться снова.")};
}
