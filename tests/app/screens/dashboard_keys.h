// Object names of the dashboard's VPN card and server list that the
// dashboard suites press and read.
#pragma once

#include <QString>

namespace dashboard_keys {

inline const QString kAction = QStringLiteral("embedded-vpn-action");
inline const QString kStatus = QStringLiteral("embedded-vpn-status");
inline const QString kPicker = QStringLiteral("embedded-vpn-device-picker");
inline const QString kBind = QStringLiteral("embedded-vpn-bind-device");
inline const QString kServerList = QStringLiteral("server-selection-list");

}  // namespace dashboard_keys
