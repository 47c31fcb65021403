// What the desktop's notification says when the VPN changes without the
// user asking. Plain words only: never a node, an address or a link.
#pragma once

#include "embedded_vpn.h"

#include <QString>

struct VpnDesktopNotice {
    QString title;
    QString body;
};

VpnDesktopNotice vpnDesktopNotice(EmbeddedVpnEvent event);
