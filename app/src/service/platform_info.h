// Facts about the platform this build runs on, in the one place that knows
// which operating system that is. The Windows build reports Windows; the
// Linux build reports Linux in the same places.
#pragma once

#include <QString>

#include <optional>

namespace platform_info {

// The platform value the service knows this computer by: "windows" or "linux".
QString platformValue();

// The operating system's name as the user reads it: "Windows" or "Linux".
QString displayName();

// Device name used when the computer reports none: "Windows PC" or "Linux PC".
QString fallbackDeviceName();

struct DeviceInfo {
    // The computer's name; may be empty.
    QString computerName;
    // The release label the system shows ("23H2" on Windows, the
    // distribution's version on Linux); may be empty.
    QString displayVersion;
};

// Reads the computer name and display version from the system (registry on
// Windows, host name and os-release on Linux). None when unavailable.
std::optional<DeviceInfo> readDeviceInfo();

struct PackageInfo {
    QString versionName;
    int buildNumber = 0;
};

// Version of this build, from the build settings.
PackageInfo packageInfo();

}  // namespace platform_info
