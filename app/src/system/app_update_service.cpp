/*
 * Fetches the release manifest, downloads the package it describes, verifies it and starts the
 * system's installer. Data moves through openUpdate in a fixed order: origin check, size-limited
 * download, size and SHA-256 check, writing to a fresh folder, signature check where one is
 * required, a second reading of the file, and the start. A step that fails throws, so a later one
 * does not run on data an earlier one refused. External programs run through the functions in
 * AppUpdateProcesses, which report a failure to run as a return value.
 */
#include "app_update_service.h"

#include "app_update_signature.h"
#include "platform_info.h"
#include "utf8_strings.h"

#include <build_settings.h>

#include <QCoroNetworkReply>
#include <QCoroProcess>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSaveFile>
#include <QScopedPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

namespace {

// A manifest is a few hundred bytes; a megabyte is plenty of room.
constexpr qint64 kMaxManifestSize = 1024 * 1024;

// The body as JSON, discarded when malformed or nested deeper than any
// manifest: a megabyte of brackets copied as a "detail" would otherwise
// overflow the stack (see isJsonNestingWithin).
Json parseManifestBody(const QByteArray& body) {
    if (!isJsonNestingWithin(std::string_view(body.constData(), static_cast<std::size_t>(body.size())))) {
        return Json(Json::value_t::discarded);
    }
    // The last argument turns exceptions off: malformed input yields a discarded value, which is
    // not an object, so fetch handles it with its is_object() tests.
    return Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
}

bool isPublic(const AppReleaseManifest& manifest) {
    return manifest.channel() == AppReleaseChannel::publicChannel;
}

// Whether the file at `path` still holds exactly the bytes the manifest
// describes.
bool holdsRelease(const QString& path, const AppReleaseManifest& manifest) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != manifest.size()) return false;
    QCryptographicHash digest(QCryptographicHash::Sha256);
    // The size is compared again after reading, since the file may have grown or shrunk meanwhile.
    if (!digest.addData(&file) || file.size() != manifest.size()) return false;
    return QString::fromLatin1(digest.result().toHex()) == manifest.sha256();
}

void removeWithFolder(const QString& path) {
    QFile::remove(path);
    QDir().rmdir(QFileInfo(path).path());
}

// This program's environment with the command's own variables added.
QProcessEnvironment environmentFor(const AppUpdateCommand& command) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& variable : command.environment) {
        // Splits at the first equals sign, because a value may hold more, as certificate subjects
        // do: "NAME=CN=x" gives the name "NAME" and the value "CN=x".
        const auto equals = variable.indexOf(QLatin1Char('='));
        environment.insert(variable.left(equals), variable.mid(equals + 1));
    }
    return environment;
}

}  // namespace

AppUpdateProcesses AppUpdateProcesses::system() {
    AppUpdateProcesses processes;
    // The command is taken by value: the coroutine's frame then owns it across the waits, where a
    // reference could dangle. The result -1 stands for a program that did not start, took over two
    // minutes or crashed, so a caller that tests for 0 sees those as refusals.
    processes.run = [](AppUpdateCommand command) -> QCoro::Task<int> {
        QProcess process;
        process.setProgram(command.program);
        process.setArguments(command.arguments);
        process.setProcessEnvironment(environmentFor(command));
        // A helper that reads its input meets the end of it at once and does not wait, and no
        // output piles up in QProcess's buffers.
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        const bool started = co_await qCoro(process).start();
        if (!started) co_return -1;
        const bool finished = co_await qCoro(process).waitForFinished(std::chrono::minutes(2));
        if (!finished) {
            process.kill();
            co_await qCoro(process).waitForFinished(std::chrono::seconds(5));
            co_return -1;
        }
        co_return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    };
    // The started program can go on after this QProcess and this application are gone; true says
    // only that it started.
    processes.startDetached = [](const AppUpdateCommand& command) {
        QProcess process;
        process.setProgram(command.program);
        process.setArguments(command.arguments);
        process.setProcessEnvironment(environmentFor(command));
        return process.startDetached();
    };
    return processes;
}

AppUpdateServiceOptions AppUpdateServiceOptions::fromBuildSettings() {
    AppUpdateServiceOptions options;
    options.extraCaFile = qStringFromUtf8(quorix::build_settings::extraCaFile);
    options.releasePublicKeyFile = qStringFromUtf8(quorix::build_settings::releasePublicKeyFile);
    return options;
}

AppUpdateService::AppUpdateService(AppUpdateServiceOptions options)
    : _options(std::move(options)), _httpClient(std::make_unique<QNetworkAccessManager>()) {
    if (_options.temporaryDirectory.isEmpty()) _options.temporaryDirectory = QDir::tempPath();
}

AppUpdateService::~AppUpdateService() = default;

QCoro::Task<AppUpdateService::Response> AppUpdateService::_get(QUrl url, std::chrono::milliseconds limit,
                                                               qint64 maxBodySize, std::string stage) {
    QNetworkRequest request(url);
    // A redirect could lead to a host the origin rules never saw.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    _tls.applyTo(request);
    // Released with deleteLater, as the reply may still be inside one of its own signals when this
    // frame ends.
    QScopedPointer<QNetworkReply, QScopedPointerDeleteLater> reply(_httpClient->get(request));

    bool stopped = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply.data(), [&stopped, &reply] {
        // Set before abort(), which makes the reply finish and can resume the waiting coroutine,
        // so that the stop is already visible there.
        stopped = true;
        reply->abort();
    });
    // Nothing larger than what is expected is held in memory.
    QObject::connect(reply.data(), &QNetworkReply::downloadProgress, reply.data(),
                     [&stopped, &reply, maxBodySize](qint64 received, qint64) {
                         if (received > maxBodySize && !stopped) {
                             stopped = true;
                             reply->abort();
                         }
                     });
    deadline.start(limit);
    co_await reply.data();
    deadline.stop();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means that no HTTP response came, for instance after a failed connection or TLS
    // handshake; the exception then carries none. Error statuses go back to the caller to judge.
    if (stopped || !status.isValid()) throw AppUpdateHttpException(stage, std::nullopt);
    Response response;
    response.status = status.toInt();
    response.body = reply->readAll();
    if (response.body.size() > maxBodySize) throw AppUpdateHttpException(stage, response.status);
    co_return response;
}

QCoro::Task<AppReleaseManifest> AppUpdateService::fetch(QUrl manifestUrl) {
    // Checked before the request, so that an address outside the allow-list is not contacted.
    if (!isTrustedReleaseUri(manifestUrl, _options.origins)) throw AppReleaseFormatException("Untrusted manifest origin");
    const Response response = co_await _get(manifestUrl, _options.fetchLimit, kMaxManifestSize, "manifest");

    // A 404 counts as "nothing published" only with this exact detail text; a 404 from a wrong
    // path or a proxy stays an HTTP error.
    if (response.status == 404) {
        const Json body = parseManifestBody(response.body);
        if (body.is_object() && body.value("detail", Json()) == "release_not_published") {
            throw AppReleaseNotPublishedException();
        }
        throw AppUpdateHttpException("manifest", response.status);
    }
    if (response.status != 200) throw AppUpdateHttpException("manifest", response.status);

    const Json body = parseManifestBody(response.body);
    if (!body.is_object()) throw AppReleaseFormatException("manifest");
    AppReleaseManifest manifest = AppReleaseManifest::fromJson(body, _options.origins);
    // This early test needs no download: it asks that a signature is present, not that it matches.
    if (isPublic(manifest) && (manifest.publisher() != QStringLiteral("Quorix") || manifest.signature().isEmpty())) {
        throw AppReleaseFormatException("Unsigned public manifest");
    }
    co_return manifest;
}

QCoro::Task<QString> AppUpdateService::downloadWindowsInstaller(AppReleaseManifest manifest) {
    // Serves other systems too, despite its name. The controller refuses a manifest for another
    // platform before offering it, so a mismatch here is a caller's mistake and gets a
    // logic_error.
    if (manifest.platform() != platform_info::platformValue()) {
        throw std::logic_error("an installer for this system is required");
    }
    if (!isTrustedWindowsInstallerUri(manifest.downloadUri(), _options.origins)) {
        throw AppReleaseFormatException("Untrusted Windows installer source");
    }
    // The manifest's size is also the download limit: a larger body is refused, and a shorter one
    // fails the size test below.
    const Response response = co_await _get(manifest.downloadUri(), _options.downloadLimit, manifest.size(), "installer");
    const QByteArray digest = QCryptographicHash::hash(response.body, QCryptographicHash::Sha256);
    if (response.status != 200 || response.body.size() != manifest.size() ||
        QString::fromLatin1(digest.toHex()) != manifest.sha256()) {
        throw AppReleaseFormatException("Installer verification failed");
    }
    // Both arguments go by reference; they live in this frame, which stays suspended until the
    // callee is done.
    co_return co_await _writeChecked(manifest, response.body);
}

QCoro::Task<QString> AppUpdateService::_writeChecked(const AppReleaseManifest& manifest, const QByteArray& body) {
    // QTemporaryDir replaces the X's with random characters. Until auto-removal is switched off
    // below, leaving by an exception deletes the folder; after that, the refusals delete it
    // themselves, the file first because rmdir takes only an empty folder.
    QTemporaryDir folder(_options.temporaryDirectory + QStringLiteral("/quorix-update-XXXXXX"));
    if (!folder.isValid()) throw std::runtime_error("cannot create the update folder");
    const QString path = folder.filePath(app_update_commands::installerFileName());
    QSaveFile file(path);
    // commit() moves the finished file to its final name, so a failed write leaves no partial
    // installer there.
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.commit()) {
        throw std::runtime_error("cannot write the update");
    }
    // QSaveFile has flushed and synced the file; the folder stays for the installer.
    folder.setAutoRemove(false);

#ifdef Q_OS_WIN
    // The build, not the manifest, says what an installer must carry: only
    // an internal test build lets other channels go unsigned.
    if (isPublic(manifest) || !quorix::build_settings::acceptUnsignedInternalUpdates) {
        const int exitCode = co_await _options.processes.run(
            app_update_commands::windowsAuthenticodeCheck(path, qStringFromUtf8(quorix::build_settings::updateSignerSubject)));
        // The runner's -1 is refused here as well: a check that could not run counts as failed.
        if (exitCode != 0) {
            QFile::remove(path);
            QDir().rmdir(folder.path());
            throw AppReleaseFormatException("Authenticode verification failed");
        }
    }
#else
    // A package installs as root: every channel's package must carry the
    // release key's signature, for this system and this very release.
    if (!verifyReleaseSignature(releaseSignatureMessage(manifest), manifest.signature(),
                                _options.releasePublicKeyFile)) {
        QFile::remove(path);
        QDir().rmdir(folder.path());
        throw AppReleaseFormatException("Package signature verification failed");
    }
#endif
    co_return path;
}

QCoro::Task<void> AppUpdateService::openUpdate(AppReleaseManifest manifest) {
    const QString path = co_await downloadWindowsInstaller(manifest);
    // The file waited on disk while the signature was checked: read it once
    // more right before it is handed on, so that what runs is what was
    // checked.
    if (!holdsRelease(path, manifest)) {
        removeWithFolder(path);
        throw AppReleaseFormatException("Installer changed after verification");
    }
#ifdef Q_OS_WIN
    const AppUpdateCommand command = app_update_commands::windowsElevatedStart(path);
#else
    const AppUpdateCommand command = app_update_commands::linuxPackageHandOver(path);
#endif
    // On Windows this starts the PowerShell helper, so true does not tell whether the user agreed
    // to the elevation.
    if (!_options.processes.startDetached(command)) throw std::runtime_error("the update could not be started");
}
