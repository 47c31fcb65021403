// The programs the update runs, with their exact command lines, in one place
// so that every line is checked by a test on every system.
#pragma once

#include <QString>
#include <QStringList>

struct AppUpdateCommand {
    QString program;
    QStringList arguments;
    // Variables added to the program's environment, as "NAME=value".
    QStringList environment;
    friend bool operator==(const AppUpdateCommand&, const AppUpdateCommand&) = default;
};

namespace app_update_commands {

// The installer's file name in its download folder, per system.
QString installerFileName();

// Windows: checks the installer's Authenticode signature; exit code 0 only
// when it is valid and the signer certificate's subject is exactly
// `signerSubject` (the build's setting). PowerShell reads every argument
// after -Command as more script text, so the path and the subject reach the
// script through its environment, never as part of its text.
AppUpdateCommand windowsAuthenticodeCheck(const QString& installerPath, const QString& signerSubject);
// Windows: starts the installer elevated, after the user's consent.
AppUpdateCommand windowsElevatedStart(const QString& installerPath);
// Linux: hands the verified package to the desktop's package installer,
// which shows it and asks for the user's consent and password itself.
AppUpdateCommand linuxPackageHandOver(const QString& packagePath);

}  // namespace app_update_commands
