// The application's view of the VPN, as the native service reports it.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace embedded_vpn_state {
Q_NAMESPACE
QML_NAMED_ELEMENT(EmbeddedVpnState)

// Screens rely on this order.
enum class EmbeddedVpnState {
    unsupported,         // no native VPN here, or a state text we do not know
    disconnected,        // no tunnel
    permissionRequired,  // the system must grant a VPN permission first
    connecting,          // a connection is being established
    connected,           // the tunnel is up
    disconnecting,       // the tunnel is being torn down
    error,               // the last operation failed; the error text says why
};
Q_ENUM_NS(EmbeddedVpnState)

}  // namespace embedded_vpn_state

using EmbeddedVpnState = embedded_vpn_state::EmbeddedVpnState;

// The value's name as written above ("permissionRequired"). QML reads the
// state by this name: enum keys that start in lower case are out of its reach.
QString embeddedVpnStateName(EmbeddedVpnState state);
// The value of such a name; an unknown name reads as "unsupported", as an
// unknown native state does.
EmbeddedVpnState embeddedVpnStateFromName(const QString& name);
