// Feeds arbitrary bytes as a release manifest, the way the update service
// reads one: JSON text, and when it is an object, AppReleaseManifest::fromJson
// under the build's origins and under origins with a service port of their
// own. Only AppReleaseFormatException may escape. An accepted manifest must
// obey every documented rule, and written back as JSON it must be accepted
// again as the same manifest.
#include "app_update_manifest.h"

#include <QRegularExpression>

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

const char* channelName(AppReleaseChannel channel) {
    switch (channel) {
        case AppReleaseChannel::publicChannel: return "public";
        case AppReleaseChannel::internal: return "internal";
        case AppReleaseChannel::store: return "store";
    }
    std::abort();
}

std::optional<AppReleaseManifest> read(const Json& object, const AppReleaseOrigins& origins) {
    try {
        return AppReleaseManifest::fromJson(object, origins);
    } catch (const AppReleaseFormatException&) {
        return std::nullopt;
    }
}

void checkRules(const AppReleaseManifest& m, const AppReleaseOrigins& origins) {
    static const QRegularExpression versionForm(QStringLiteral("^\\d+(?:\\.\\d+){1,3}$"));
    static const QRegularExpression digestForm(QStringLiteral("^[a-f0-9]{64}$"));
    const bool knownPlatform = m.platform() == QStringLiteral("windows") || m.platform() == QStringLiteral("android") ||
                               m.platform() == QStringLiteral("linux");
    if (!knownPlatform || !versionForm.match(m.version()).hasMatch() || m.build() <= 0 || m.minimumBuild() < 0 ||
        m.minimumBuild() > m.build() || m.size() <= 0 || !digestForm.match(m.sha256()).hasMatch() ||
        !isTrustedReleaseUri(m.downloadUri(), origins) || compareAppVersions(m.version(), m.version()) != 0) {
        std::abort();
    }
}

// The manifest as the service would publish it; `published` is the accepted
// timestamp, which the manifest does not keep.
Json written(const AppReleaseManifest& m, const Json& published) {
    return Json{{"platform", m.platform().toStdString()},
                {"channel", channelName(m.channel())},
                {"version_name", m.version().toStdString()},
                {"version_code", m.build()},
                {"minimum_version_code", m.minimumBuild()},
                {"release_notes", m.releaseNotes().toStdString()},
                {"download_url", m.downloadUri().toString(QUrl::FullyEncoded).toStdString()},
                {"size", m.size()},
                {"sha256", m.sha256().toStdString()},
                {"publisher", m.publisher().toStdString()},
                {"signature", m.signature().toStdString()},
                {"published_at", published}};
}

bool same(const AppReleaseManifest& a, const AppReleaseManifest& b) {
    return a.platform() == b.platform() && a.channel() == b.channel() && a.version() == b.version() &&
           a.build() == b.build() && a.minimumBuild() == b.minimumBuild() && a.releaseNotes() == b.releaseNotes() &&
           a.downloadUri() == b.downloadUri() && a.size() == b.size() && a.sha256() == b.sha256() &&
           a.publisher() == b.publisher() && a.signature() == b.signature();
}

void check(const Json& object, const AppReleaseOrigins& origins) {
    const std::optional<AppReleaseManifest> manifest = read(object, origins);
    if (!manifest) return;
    checkRules(*manifest, origins);
    const std::optional<AppReleaseManifest> again = read(written(*manifest, object.at("published_at")), origins);
    if (!again || !same(*manifest, *again)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Json object = Json::parse(data, data + size, nullptr, false);
    // The update service refuses anything but an object before reading it.
    if (!object.is_object()) return 0;
    check(object, AppReleaseOrigins::fromBuildSettings());
    static const AppReleaseOrigins withPort = [] {
        AppReleaseOrigins origins = AppReleaseOrigins::fromBuildSettings();
        origins.servicePort = 8443;
        return origins;
    }();
    check(object, withPort);
    return 0;
}
