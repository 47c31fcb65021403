/*
 * Supplies the platform's names, the device facts and the build's version. One of two sets of the
 * same functions is compiled, chosen by Q_OS_WIN, so callers need no platform checks of their own;
 * the last two functions are shared by both builds.
 */
#include "platform_info.h"

#include "build_settings.h"

#include <QSysInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace platform_info {

#ifdef Q_OS_WIN

QString platformValue() { return QStringLiteral("windows"); }
QString displayName() { return QStringLiteral("Windows"); }

namespace {

QString computerName() {
    wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // Goes in as the capacity including the terminator and comes back as the length without it,
    // hence its use as the text length below.
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(buffer, &size)) return {};
    return QString::fromWCharArray(buffer, static_cast<qsizetype>(size));
}

// The release label Windows shows in its version dialog ("22H2"); older
// releases only have "ReleaseId" ("2004").
QString registryDisplayVersion() {
    const wchar_t* key = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    for (const wchar_t* name : {L"DisplayVersion", L"ReleaseId"}) {
        wchar_t value[128] = {};
        // In bytes, not characters, and overwritten by the call, so it is set anew for each name.
        DWORD size = sizeof(value);
        if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS) {
            return QString::fromWCharArray(value);
        }
    }
    return {};
}

}  // namespace

// A failed lookup shows as an empty field, not as a missing DeviceInfo.
std::optional<DeviceInfo> readDeviceInfo() {
    return DeviceInfo{computerName(), registryDisplayVersion()};
}

#else

QString platformValue() { return QStringLiteral("linux"); }
QString displayName() { return QStringLiteral("Linux"); }

std::optional<DeviceInfo> readDeviceInfo() {
    // productVersion() is os-release's VERSION_ID, "unknown" when absent.
    QString version = QSysInfo::productVersion();
    // Left in place, it would reach the user as "Linux unknown".
    if (version == QLatin1String("unknown")) version.clear();
    return DeviceInfo{QSysInfo::machineHostName(), version};
}

#endif

QString fallbackDeviceName() { return displayName() + QStringLiteral(" PC"); }

PackageInfo packageInfo() {
    // The size is passed along, so the text need not end in a null character.
    return PackageInfo{QString::fromUtf8(quorix::build_settings::versionName.data(),
                                         static_cast<qsizetype>(quorix::build_settings::versionName.size())),
                       quorix::build_settings::buildNumber};
}

}  // namespace platform_info
