/*
 * Forwards QML calls to the free functions of the same names, holding no state. Profile views
 * cross this border as strings: profileStatusView turns the enum into a name, and the label, hint
 * and check methods turn the name back before forwarding it.
 */
#include "presentation_formatters_qml.h"

#include "presentation_formatters.h"
#include "vpn_server_selection.h"

#include <chrono>

QString PresentationFormatters::deviceStateLabel(const QString& state, bool usable) const {
    // The leading :: is required in these wrappers. Inside the class the member hides the free
    // function, so an unqualified call would recurse without end.
    return ::deviceStateLabel(state, usable);
}

QString PresentationFormatters::platformLabel(const QString& platform) const { return ::platformLabel(platform); }

QString PresentationFormatters::compactNodeLabel(const QString& label) const { return ::compactNodeLabel(label); }

QString PresentationFormatters::connectionsLabel(int count) const { return ::connectionsLabel(count); }

QString PresentationFormatters::readyConnectionsMessage(int count) const { return ::readyConnectionsMessage(count); }

QString PresentationFormatters::notReadyConnectionsMessage(int count) const {
    return ::notReadyConnectionsMessage(count);
}

QString PresentationFormatters::profileStatusView(const QString& status, bool usable) const {
    return vpnProfileStatusName(::profileStatusView(status, usable));
}

QString PresentationFormatters::vpnProfileStatusLabel(const QString& view) const {
    // A misspelt view name raises no error here; it gives the text for updateRequired.
    return ::vpnProfileStatusLabel(vpnProfileStatusFromName(view));
}

QString PresentationFormatters::vpnProfileStatusHint(const QString& view) const {
    return ::vpnProfileStatusHint(vpnProfileStatusFromName(view));
}

bool PresentationFormatters::isGoodVpnProfileStatus(const QString& view) const {
    return ::isGoodVpnProfileStatus(vpnProfileStatusFromName(view));
}

QString PresentationFormatters::formatVpnBytes(qint64 bytes) const { return ::formatVpnBytes(bytes); }

QString PresentationFormatters::formatVpnRate(qint64 bytesPerSecond) const { return ::formatVpnRate(bytesPerSecond); }

QString PresentationFormatters::formatVpnDuration(qint64 milliseconds) const {
    // The free function takes a chrono duration, so the plain number gets its unit here.
    return ::formatVpnDuration(std::chrono::milliseconds(milliseconds));
}
