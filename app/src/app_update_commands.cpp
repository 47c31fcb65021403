#include "app_update_commands.h"

namespace app_update_commands {

QString installerFileName() {
#ifdef Q_OS_WIN
    return QStringLiteral("QuorixUpdate.exe");
#else
    return QStringLiteral("QuorixUpdate.deb");
#endif
}

AppUpdateCommand windowsAuthenticodeCheck(const QString& installerPath, const QString& signerSubject) {
    // The path and the subject travel as arguments of the script ($args),
    // never inside the script text, so neither can change what PowerShell
    // runs. The subject is compared whole and case-sensitively: a pattern
    // would take any certificate whose subject merely mentions the name.
    return {QStringLiteral("powershell.exe"),
            {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-Command"),
             QStringLiteral("$s=Get-AuthenticodeSignature -LiteralPath $args[0]; if($s.Status -eq 'Valid' -and "
                            "$s.SignerCertificate.Subject -ceq $args[1]){exit 0};exit 1"),
             installerPath, signerSubject}};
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
