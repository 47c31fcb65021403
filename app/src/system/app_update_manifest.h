// What the service publishes about the newest release of this program: the
// manifest and its rules, the version comparison, and which addresses an
// update may come from.
#pragma once

#include "models_json.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <stdexcept>

enum class AppReleaseChannel {
    publicChannel,  // "public": signed releases for everyone
    internal,       // "internal": test builds
    store,          // "store" or "rustore": an application store's release
};

// A manifest, address or download that must not be trusted. The message is
// for the log and tests; users see the controller's texts.
class AppReleaseFormatException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where releases may come from: the build's allow-list, and in builds that
// talk to a service on a port of its own, that port besides 443.
struct AppReleaseOrigins {
    QStringList releaseHosts;  // lower case
    QString installerHost;     // the service host, lower case
    int servicePort = 0;       // 0: only the default port

    static const AppReleaseOrigins& fromBuildSettings();
};

class AppReleaseManifest {
    Q_GADGET
    Q_PROPERTY(QString platform READ platform CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(qint64 build READ build CONSTANT)
    Q_PROPERTY(qint64 minimumBuild READ minimumBuild CONSTANT)
    Q_PROPERTY(QString releaseNotes READ releaseNotes CONSTANT)
    Q_PROPERTY(qint64 size READ size CONSTANT)
    Q_PROPERTY(QString publisher READ publisher CONSTANT)

public:
    // Throws AppReleaseFormatException: "Unknown release channel" for a
    // channel we do not know, "Untrusted release manifest" for any other rule.
    static AppReleaseManifest fromJson(const Json& object,
                                       const AppReleaseOrigins& origins = AppReleaseOrigins::fromBuildSettings());

    const QString& platform() const { return _platform; }
    AppReleaseChannel channel() const { return _channel; }
    const QString& version() const { return _version; }
    qint64 build() const { return _build; }
    qint64 minimumBuild() const { return _minimumBuild; }
    const QString& releaseNotes() const { return _releaseNotes; }
    const QUrl& downloadUri() const { return _downloadUri; }
    qint64 size() const { return _size; }
    // Lower-case hexadecimal SHA-256 of the artefact.
    const QString& sha256() const { return _sha256; }
    const QString& publisher() const { return _publisher; }
    const QString& signature() const { return _signature; }

private:
    QString _platform;
    AppReleaseChannel _channel = AppReleaseChannel::internal;
    QString _version;
    qint64 _build = 0;
    qint64 _minimumBuild = 0;
    QString _releaseNotes;
    QUrl _downloadUri;
    qint64 _size = 0;
    QString _sha256;
    QString _publisher;
    QString _signature;
};

Q_DECLARE_METATYPE(AppReleaseManifest)

// The version of this program: its version name and build number.
struct InstalledAppVersion {
    QString version;
    qint64 buildNumber = 0;

    // From the build settings; a build number that does not parse is 0.
    static InstalledAppVersion current();
};

// Negative, 0 or positive as a is older than, the same as or newer than b,
// comparing dot-separated numbers ("1.2" equals "1.2.0"; a part that is not
// a number counts as -1).
int compareAppVersions(const QString& a, const QString& b);

// An address a manifest may come from: https, a host of the build's
// allow-list, no user information or fragment, and the default port (or the
// service's own port in builds that talk to a service on another port).
bool isTrustedReleaseUri(const QUrl& uri, const AppReleaseOrigins& origins = AppReleaseOrigins::fromBuildSettings());
// An address an installer may come from: the same, on the service host only.
bool isTrustedWindowsInstallerUri(const QUrl& uri,
                                  const AppReleaseOrigins& origins = AppReleaseOrigins::fromBuildSettings());

// "https://<service>/api/v1/releases/<platform>/latest" for this platform.
QUrl defaultReleaseManifestUrl();
