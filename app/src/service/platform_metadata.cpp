/*
 * Collects the facts the client reports about itself, giving each source its own time limit and
 * fallback. load() awaits the installation id, the package info and the device info in turn; the
 * private loaders turn exceptions into a fallback id or none, and load() replaces none with a
 * default text. The installation id comes from the session store and is created there when no
 * valid one exists.
 */
#include "platform_metadata.h"

#include "async_outcome.h"

#include <QRegularExpression>
#include <QUuid>

bool isValidInstallationUuid(const QString& text) {
    // Compiled once and shared by later calls. The third group must start with 1 to 5 and the
    // fourth with 8, 9, a or b.
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"),
        QRegularExpression::CaseInsensitiveOption);
    // Trims just for the check, so a caller that uses the text must trim it itself.
    return pattern.match(text.trimmed()).hasMatch();
}

QString randomInstallationUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Both parameters are taken by value so that the coroutine keeps them alive across its
// suspensions.
QCoro::Task<QString> loadOrCreateInstallationUuid(std::shared_ptr<VezuziSessionStore> store,
                                                  std::function<QString()> newUuid) {
    if (const std::optional<QString> stored = co_await store->readInstallationId()) {
        const QString trimmed = stored->trimmed();
        if (isValidInstallationUuid(trimmed)) co_return trimmed;
    }
    const QString created = newUuid();
    // Checked before the write, so a bad generator cannot replace what is stored.
    if (!isValidInstallationUuid(created)) throw StateError("installation_uuid_generation_failed");
    co_await store->writeInstallationId(created);
    co_return created;
}

PlatformSources PlatformSources::system() {
    PlatformSources sources;
    sources.packageInfo = []() -> QCoro::Task<std::optional<platform_info::PackageInfo>> {
        co_return platform_info::packageInfo();
    };
    sources.deviceInfo = []() -> QCoro::Task<std::optional<platform_info::DeviceInfo>> {
        co_return platform_info::readDeviceInfo();
    };
    // Version 4 ids pass isValidInstallationUuid, so this generator does not trigger the
    // StateError.
    sources.newUuid = randomInstallationUuid;
    return sources;
}

PlatformMetadataProvider::PlatformMetadataProvider(std::shared_ptr<VezuziSessionStore> store,
                                                   PlatformSources sources, Limits limits)
    : _store(std::move(store)), _sources(std::move(sources)), _limits(limits) {}

QCoro::Task<QString> PlatformMetadataProvider::_loadInstallationId() {
    try {
        // The co_await has to stay inside the try: that is where a failure of the task is thrown,
        // the StateError included.
        co_return co_await withTimeLimit(loadOrCreateInstallationUuid(_store, _sources.newUuid),
                                         _limits.installationId);
    } catch (const std::exception&) {
        // Storage unreachable, slow or broken: fall through to the fallback.
    }
    // Made once and then kept. Storage is still tried first on the next call, so a stored id takes
    // over as soon as it can be read.
    if (!_fallbackInstallationId) _fallbackInstallationId = randomInstallationUuid();
    // An explicit copy: QCoro 0.8 moves from any non-const lvalue given to co_return.
    co_return QString(*_fallbackInstallationId);
}

QCoro::Task<std::optional<platform_info::PackageInfo>> PlatformMetadataProvider::_loadPackageInfo() {
    try {
        // Calling the source inside the try also covers a std::function that throws before it
        // returns a task.
        co_return co_await withTimeLimit(_sources.packageInfo(), _limits.packageInfo);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<platform_info::DeviceInfo>> PlatformMetadataProvider::_loadDeviceInfo() {
    try {
        co_return co_await withTimeLimit(_sources.deviceInfo(), _limits.deviceInfo);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// With the default limits of 5000 ms, three stalled sources add up to about 15 seconds.
QCoro::Task<ClientMetadata> PlatformMetadataProvider::load() {
    ClientMetadata metadata;
    metadata.authMode = QStringLiteral("web");
    metadata.platform = platform_info::platformValue();
    // One source after the other, as each may take up to its own limit.
    metadata.installationId = co_await _loadInstallationId();

    const std::optional<platform_info::PackageInfo> package = co_await _loadPackageInfo();
    // Version "1.4.2" with build 37 becomes "1.4.2+37".
    metadata.appVersion = package ? package->versionName + u'+' + QString::number(package->buildNumber)
                                  : QStringLiteral("unknown");

    const std::optional<platform_info::DeviceInfo> device = co_await _loadDeviceInfo();
    metadata.deviceName = device && !device->computerName.isEmpty() ? device->computerName
                                                                    : platform_info::fallbackDeviceName();
    // A present device without a display version still gets the separator.
    metadata.osVersion = device ? platform_info::displayName() + u' ' + device->displayVersion
                                : platform_info::displayName();
    co_return metadata;
}
