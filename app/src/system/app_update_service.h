// Fetching and checking the release manifest, downloading the update and
// handing it to the system: the installer started elevated on Windows after
// its Authenticode check, the package given to the desktop's package
// installer on Linux after its Ed25519 check. Nothing downloaded is run
// before its size, digest and signature have been checked.
#pragma once

#include "app_update_commands.h"
#include "app_update_manifest.h"
#include "service_tls.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;

// The service has no release to offer.
class AppReleaseNotPublishedException : public std::runtime_error {
public:
    AppReleaseNotPublishedException() : std::runtime_error("release_not_published") {}
};

// A request for the manifest or the download did not succeed.
class AppUpdateHttpException : public std::runtime_error {
public:
    AppUpdateHttpException(const std::string& stage, std::optional<int> status)
        : std::runtime_error(stage), _status(status) {}
    std::optional<int> status() const { return _status; }

private:
    std::optional<int> _status;
};

// How the update starts programs; tests record instead of running.
struct AppUpdateProcesses {
    // Runs the command and waits: its exit code, or -1 when it could not
    // start or did not end normally.
    std::function<QCoro::Task<int>(AppUpdateCommand)> run;
    // Starts the command and leaves it running; false when it did not start.
    std::function<bool(AppUpdateCommand)> startDetached;

    static AppUpdateProcesses system();
};

struct AppUpdateServiceOptions {
    std::chrono::milliseconds fetchLimit{20'000};
    std::chrono::milliseconds downloadLimit{180'000};
    // Demo builds only: a certificate authority of the stand-in service.
    QString extraCaFile;
    // The Ed25519 release key that signs Linux packages.
    QString releasePublicKeyFile;
    AppReleaseOrigins origins = AppReleaseOrigins::fromBuildSettings();
    // Where the "quorix-update-*" folders are made; the system's by default.
    QString temporaryDirectory;
    AppUpdateProcesses processes = AppUpdateProcesses::system();

    static AppUpdateServiceOptions fromBuildSettings();
};

class AppUpdateService {
public:
    explicit AppUpdateService(AppUpdateServiceOptions options = AppUpdateServiceOptions::fromBuildSettings());
    ~AppUpdateService();
    AppUpdateService(const AppUpdateService&) = delete;
    AppUpdateService& operator=(const AppUpdateService&) = delete;

    // Throws AppReleaseFormatException (untrusted origin or manifest),
    // AppReleaseNotPublishedException, AppUpdateHttpException.
    QCoro::Task<AppReleaseManifest> fetch(QUrl manifestUrl);
    // Downloads and checks the update for this system and returns the path
    // of the written file ("QuorixUpdate.exe", or "QuorixUpdate.deb" on
    // Linux). A file that fails a check is never written or is deleted.
    QCoro::Task<QString> downloadWindowsInstaller(AppReleaseManifest manifest);
    // Downloads, checks and starts the update; does not wait for it.
    QCoro::Task<void> openUpdate(AppReleaseManifest manifest);

private:
    struct Response {
        int status = 0;
        QByteArray body;
    };
    QCoro::Task<Response> _get(QUrl url, std::chrono::milliseconds limit, qint64 maxBodySize, std::string stage);
    // The written file, or throws; deletes what it wrote when a later check fails.
    QCoro::Task<QString> _writeChecked(const AppReleaseManifest& manifest, const QByteArray& body);

    AppUpdateServiceOptions _options;
    ServiceTls _tls{_options.extraCaFile};
    std::unique_ptr<QNetworkAccessManager> _httpClient;
};
