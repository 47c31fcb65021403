// What the client tells the service about this installation when it signs
// in, refreshes a session or asks for this computer's VPN device: the
// installation id, the device's name, the system and application versions,
// the platform and the sign-in mode.
#pragma once

#include "platform_info.h"
#include "vezuzi_session_store.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

struct ClientMetadata {
    QString authMode;
    QString platform;
    QString installationId;
    QString deviceName;
    QString osVersion;
    QString appVersion;
};

// The platform cannot supply metadata at all.
class UnsupportedPlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A programming or environment fault that no retry will fix.
class StateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An RFC 4122 UUID of version 1 to 5 with the RFC variant, after trimming,
// in either letter case.
bool isValidInstallationUuid(const QString& text);

// A new random (version 4) UUID in its canonical 36-character form.
QString randomInstallationUuid();

// The stored installation id when it is valid (trimmed, in its stored case);
// otherwise a new one, stored before it is returned. Throws StateError
// "installation_uuid_generation_failed" when the generator makes an invalid id.
QCoro::Task<QString> loadOrCreateInstallationUuid(std::shared_ptr<VezuziSessionStore> store,
                                                  std::function<QString()> newUuid = randomInstallationUuid);

// Where the provider gets its facts; the system's by default, replaceable
// so tests can make each source fail or stall.
struct PlatformSources {
    std::function<QCoro::Task<std::optional<platform_info::PackageInfo>>()> packageInfo;
    std::function<QCoro::Task<std::optional<platform_info::DeviceInfo>>()> deviceInfo;
    std::function<QString()> newUuid;

    static PlatformSources system();
};

// How long each source may take before its fallback is used.
struct PlatformMetadataLimits {
    std::chrono::milliseconds installationId{5000};
    std::chrono::milliseconds packageInfo{5000};
    std::chrono::milliseconds deviceInfo{5000};
};

class PlatformMetadataProvider {
public:
    using Limits = PlatformMetadataLimits;

    explicit PlatformMetadataProvider(std::shared_ptr<VezuziSessionStore> store,
                                      PlatformSources sources = PlatformSources::system(), Limits limits = {});

    // Never fails on its own: every source that fails or stalls has a
    // fallback. Collected afresh on every call, so a renamed computer or an
    // updated application shows at the next request.
    QCoro::Task<ClientMetadata> load();

private:
    QCoro::Task<QString> _loadInstallationId();
    QCoro::Task<std::optional<platform_info::PackageInfo>> _loadPackageInfo();
    QCoro::Task<std::optional<platform_info::DeviceInfo>> _loadDeviceInfo();

    std::shared_ptr<VezuziSessionStore> _store;
    PlatformSources _sources;
    Limits _limits;
    // Used while the storage cannot be reached, so that every request of
    // this run names the same installation. Never stored.
    std::optional<QString> _fallbackInstallationId;
};
