/*
 * Drives the update card: a check fetches the manifest through the service, compares it with the
 * installed version and build, and keeps a newer release as the offer that an installation later
 * takes. The two busy flags stop a second check or a second installation from overlapping the
 * first, though one of each may run together. Both coroutines can outlive the controller, so after
 * awaiting the service they look at a QPointer before touching members. Failures become a user
 * text, except programming errors, which are rethrown.
 */
#include "app_update.h"

#include "platform_info.h"
#include "programming_error.h"

#include <QPointer>

#include <chrono>

namespace {

const QString kNoChannelMessage = QStringLiteral("Канал обновлений пока не настроен.");
const QString kCheckFailedMessage = QStringLiteral("Не удалось проверить обновления.");
const QString kPrepareFailedMessage = QStringLiteral("Не удалось подготовить обновление.");

// The foreground check runs again only this long after the last one.
constexpr qint64 kBackgroundCheckIntervalSeconds = 6 * 60 * 60;

bool isNotPublished(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const AppReleaseNotPublishedException&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

AppUpdateController::AppUpdateController(AppUpdateControllerOptions options, QObject* parent)
    : QObject(parent), _options(std::move(options)) {
    if (!_options.service) _options.service = std::make_shared<AppUpdateService>();
}

QCoro::Task<void> AppUpdateController::initialize() {
    co_await check(true);
}

QCoro::Task<bool> AppUpdateController::check(bool silent, std::optional<QDateTime> now) {
    if (_isChecking) co_return false;
    _isChecking = true;
    if (!silent) _errorMessage.reset();
    Q_EMIT changed();

    const InstalledAppVersion installed = _options.installedVersion();
    // Recorded before the request, so a failed check also postpones the next background one: after
    // a failure at 10:00, a return at 15:59 does nothing and one at 16:00 checks again.
    _lastCheckedAt = now ? *now : _options.now();
    _installedVersion = installed.version;
    _installedBuildNumber = installed.buildNumber;

    const QPointer<AppUpdateController> alive(this);
    if (!_options.manifestUrl) {
        if (!silent) _errorMessage = kNoChannelMessage;
        _isChecking = false;
        Q_EMIT changed();
        co_return false;
    }

    // A share of its own keeps the service alive if the controller, and its options with it, is
    // destroyed during the wait.
    const std::shared_ptr<AppUpdateService> service = _options.service;
    std::optional<AppReleaseManifest> manifest;
    std::exception_ptr failure;
    try {
        QUrl url = *_options.manifestUrl;
        manifest = co_await service->fetch(std::move(url));
        if (manifest->platform() != platform_info::platformValue()) {
            throw AppReleaseFormatException("Wrong platform manifest");
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) co_return false;

    if (failure) {
        // The busy flag is cleared before rethrowing; otherwise later checks would return false at
        // once.
        if (isProgrammingError(failure)) {
            _isChecking = false;
            Q_EMIT changed();
            std::rethrow_exception(failure);
        }
        // Nothing published is an answer, not a failure: it withdraws an earlier offer and clears
        // the error text even in a silent check. Other failures leave the earlier offer standing.
        if (isNotPublished(failure)) {
            _availableRelease.reset();
            _errorMessage.reset();
        } else if (!silent) {
            _errorMessage = kCheckFailedMessage;
        }
        _isChecking = false;
        Q_EMIT changed();
        co_return false;
    }

    // Build numbers decide only between equal versions: "1.2" build 10 is newer than an installed
    // "1.2.0" build 9, while "1.1" build 50 is not offered over it.
    const int comparison = compareAppVersions(manifest->version(), installed.version);
    if (comparison > 0 || (comparison == 0 && manifest->build() > installed.buildNumber)) {
        _availableRelease = std::move(manifest);
    } else {
        _availableRelease.reset();
    }
    _isChecking = false;
    Q_EMIT changed();
    co_return _availableRelease.has_value();
}

QCoro::Task<bool> AppUpdateController::checkInBackground() {
    const QDateTime now = _options.now();
    if (_lastCheckedAt && _lastCheckedAt->secsTo(now) < kBackgroundCheckIntervalSeconds) co_return false;
    co_return co_await check(true, now);
}

QCoro::Task<bool> AppUpdateController::installAvailable() {
    if (!_availableRelease || _isInstalling) co_return false;
    _isInstalling = true;
    _errorMessage.reset();
    Q_EMIT changed();

    const QPointer<AppUpdateController> alive(this);
    const std::shared_ptr<AppUpdateService> service = _options.service;
    std::exception_ptr failure;
    try {
        // A copy, because a check running meanwhile may replace or reset the offer.
        AppReleaseManifest release = *_availableRelease;
        co_await service->openUpdate(std::move(release));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) co_return false;
    _isInstalling = false;
    if (failure) {
        if (isProgrammingError(failure)) {
            Q_EMIT changed();
            std::rethrow_exception(failure);
        }
        _errorMessage = kPrepareFailedMessage;
    }
    Q_EMIT changed();
    // True means that the installer was started, not that it finished; the offer is kept.
    co_return !failure;
}

QCoro::QmlTask AppUpdateController::checkForUpdates() { return check(); }
QCoro::QmlTask AppUpdateController::installUpdate() { return installAvailable(); }

bool AppUpdateController::isMandatory() const {
    // With minimum build 42, an installed build 41 makes the update mandatory and 42 does not.
    return _availableRelease && _installedBuildNumber < _availableRelease->minimumBuild();
}

QVariant AppUpdateController::errorMessageVariant() const { return optionalVariant(_errorMessage); }
QVariant AppUpdateController::availableReleaseVariant() const { return optionalVariant(_availableRelease); }
QVariant AppUpdateController::installedVersionVariant() const { return optionalVariant(_installedVersion); }
