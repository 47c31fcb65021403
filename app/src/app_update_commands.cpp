#include "app_update_commands.h"

namespace app_update_commands {

QString installerFileName() {
#ifdef Q_OS_WIN
    return QStringLiteral("QuorixUpdate.exe");
#else
    return QStringLiteral("QuorixUpdate.deb");
#endif
}

AppUpdateCommand windowsAuthenticodeCheck(const QString& installerPath) {
    // The path travels as an argument of the script ($args[0]), never inside
    // the script text, so no file name can change what PowerShell runs.
    return {QStringLiteral("powershell.exe"),
            {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-Command"),
             QStringLiteral("$s=Get-AuthenticodeSignature -LiteralPath $args[0]; if($s.Status -eq 'Valid' -and "
                            "$s.SignerCertificate.Subject -match 'Quorix'){exit 0};exit 1"),
             installerPath}};
}

AppUpdateCommand windowsElevatedStart(const QString& installerPath) {
    return {QStringLiteral("powershell.exe"),
            {QStringLiteral("-NoProfile"), QStringLiteral("-Command"),
             QStringLiteral("Start-Process -FilePath $args[0] -Verb RunAs"), installerPath}};
}

AppUpdateCommand linuxPackageHandOver(const QString& packagePath) {
    return {QStringLiteral("xdg-open"), {packagePath}};
}

}  // namespace app_update_commands
