#include "app_update_commands.h"

namespace app_update_commands {

namespace {

// Where the scripts below find their values. PowerShell takes every
// argument after -Command as more script text: values given as arguments
// would become code (and "$args" would be empty), values in variables of the
// environment stay data.
constexpr auto kInstallerVariable = "QUORIX_UPDATE_INSTALLER";
constexpr auto kSignerVariable = "QUORIX_UPDATE_SIGNER";

QString variable(const char* name, const QString& value) { return QString::fromLatin1(name) + QLatin1Char('=') + value; }

}  // namespace

QString installerFileName() {
#ifdef Q_OS_WIN
    return QStringLiteral("QuorixUpdate.exe");
#else
    return QStringLiteral("QuorixUpdate.deb");
#endif
}

AppUpdateCommand windowsAuthenticodeCheck(const QString& installerPath, const QString& signerSubject) {
    // The subject is compared whole and case-sensitively: a pattern would
    // take any certificate whose subject merely mentions the name.
    return {QStringLiteral("powershell.exe"),
            {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-Command"),
             QStringLiteral("$s=Get-AuthenticodeSignature -LiteralPath $env:QUORIX_UPDATE_INSTALLER; if($s.Status -eq "
                            "'Valid' -and $s.SignerCertificate.Subject -ceq $env:QUORIX_UPDATE_SIGNER){exit 0};exit 1")},
            {variable(kInstallerVariable, installerPath), variable(kSignerVariable, signerSubject)}};
}

AppUpdateCommand windowsElevatedStart(const QString& installerPath) {
    return {QStringLiteral("powershell.exe"),
            {QStringLiteral("-NoProfile"), QStringLiteral("-Command"),
             QStringLiteral("Start-Process -FilePath $env:QUORIX_UPDATE_INSTALLER -Verb RunAs")},
            {variable(kInstallerVariable, installerPath)}};
}

AppUpdateCommand linuxPackageHandOver(const QString& packagePath) {
    return {QStringLiteral("xdg-open"), {packagePath}, {}};
}

}  // namespace app_update_commands
