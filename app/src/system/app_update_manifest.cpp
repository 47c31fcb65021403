/*
 * Turns the service's release JSON into an AppReleaseManifest that has passed the field rules, and
 * decides which version is newer and which addresses are acceptable. Parsing goes field by field
 * and stops with AppReleaseFormatException at the first broken rule, so a caller gets a complete
 * manifest or none. The small readers treat a missing or null key as absent and leave it to
 * fromJson whether that is allowed. The address checks share one shape test and differ in the
 * hosts they accept.
 */
#include "app_update_manifest.h"

#include "platform_info.h"
#include "utf8_strings.h"

#include <build_settings.h>

#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <optional>
#include <string_view>

namespace {

const char* const kUntrusted = "Untrusted release manifest";

[[noreturn]] void untrusted() {
    throw AppReleaseFormatException(kUntrusted);
}

// The first key that is present and not null; a fallback is read only when
// the key before it is missing or null.
const Json* firstPresent(const Json& object, std::initializer_list<const char*> keys) {
    // The result points into the caller's object, so it is valid while that object lives
    // unchanged. With {"version_name": null, "version": "1.2"} the second key is used.
    for (const char* key : keys) {
        const auto found = object.find(key);
        if (found != object.end() && !found->is_null()) return &*found;
    }
    return nullptr;
}

// A number truncated to an integer; nothing when absent; a value that is not
// a number makes the manifest untrusted.
std::optional<qint64> truncatedNumber(const Json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number_integer()) return value->get<qint64>();
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(INT64_MAX)) untrusted();
        return static_cast<qint64>(number);
    }
    if (value->is_number_float()) {
        const double number = value->get<double>();
        // The bound lies just below 2^63 (about 9.223e18), so the cast cannot overflow; converting
        // an out-of-range double would be undefined. The fraction is cut off: 42.9 gives 42, and
        // 0.9 gives 0, which fromJson refuses as a build or size.
        if (!std::isfinite(number) || std::abs(number) >= 9.2e18) untrusted();
        return static_cast<qint64>(number);
    }
    untrusted();
}

QString text(const Json* value) {
    if (value == nullptr) return {};
    if (!value->is_string()) untrusted();
    return QString::fromStdString(value->get<std::string>());
}

bool hasZoneDesignator(const QString& timestamp) {
    static const QRegularExpression zone(QStringLiteral("(Z|z|[+-]\\d\\d(:?\\d\\d)?)$"));
    return zone.match(timestamp).hasMatch();
}

bool hasTrustedShape(const QUrl& uri, const AppReleaseOrigins& origins) {
    if (!uri.isValid() || uri.scheme() != QStringLiteral("https") || uri.host().isEmpty()) return false;
    if (!uri.userInfo().isEmpty() || uri.hasFragment()) return false;
    const int port = uri.port();
    // Port -1 means that the address names none. With servicePort 8443, ports 443 and 8443 pass
    // and 8080 fails; with 0 the extra port is off.
    return port == -1 || port == 443 || (origins.servicePort != 0 && port == origins.servicePort);
}

}  // namespace

const AppReleaseOrigins& AppReleaseOrigins::fromBuildSettings() {
    static const AppReleaseOrigins origins = [] {
        AppReleaseOrigins built;
        for (const std::string_view host : quorix::build_settings::trustedReleaseHosts) {
            built.releaseHosts.append(qStringFromUtf8(host).toLower());
        }
        built.installerHost = qStringFromUtf8(quorix::build_settings::serviceHost).toLower();
        built.servicePort = quorix::build_settings::servicePort;
        return built;
    }();
    return origins;
}

AppReleaseManifest AppReleaseManifest::fromJson(const Json& object, const AppReleaseOrigins& origins) {
    if (!object.is_object()) untrusted();
    AppReleaseManifest manifest;

    manifest._platform = text(firstPresent(object, {"platform"}));
    if (manifest._platform != QStringLiteral("windows") && manifest._platform != QStringLiteral("android") &&
        manifest._platform != QStringLiteral("linux")) {
        untrusted();
    }

    const Json* channel = firstPresent(object, {"channel"});
    // A channel that is not a string reads as empty here and so ends in "Unknown release channel",
    // not in the exception text() would throw.
    const QString channelName = channel != nullptr && channel->is_string() ? text(channel) : QString();
    if (channelName == QStringLiteral("public")) {
        manifest._channel = AppReleaseChannel::publicChannel;
    } else if (channelName == QStringLiteral("internal")) {
        manifest._channel = AppReleaseChannel::internal;
    } else if (channelName == QStringLiteral("store") || channelName == QStringLiteral("rustore")) {
        manifest._channel = AppReleaseChannel::store;
    } else {
        throw AppReleaseFormatException("Unknown release channel");
    }

    static const QRegularExpression versionForm(QStringLiteral("^\\d+(?:\\.\\d+){1,3}$"));
    manifest._version = text(firstPresent(object, {"version_name", "version"}));
    if (!versionForm.match(manifest._version).hasMatch()) untrusted();

    const auto build = truncatedNumber(firstPresent(object, {"version_code", "build"}));
    if (!build || *build <= 0) untrusted();
    manifest._build = *build;

    const auto minimum = truncatedNumber(firstPresent(object, {"minimum_version_code", "minimum_build"}));
    if (minimum) {
        manifest._minimumBuild = *minimum;
    } else {
        // Without an explicit minimum, "required": true demands this very build: build 42 gives
        // minimum 42, so build 41 must update. A missing, false or non-boolean value gives 0,
        // which demands nothing.
        const Json* required = firstPresent(object, {"required"});
        manifest._minimumBuild = required != nullptr && required->is_boolean() && required->get<bool>() ? *build : 0;
    }
    // A minimum above the release's own build could not be met by installing it.
    if (manifest._minimumBuild < 0 || manifest._minimumBuild > manifest._build) untrusted();

    manifest._releaseNotes = text(firstPresent(object, {"release_notes"}));

    // Strict mode leaves a malformed address invalid, and the origin check below refuses it, as it
    // does a missing one.
    manifest._downloadUri = QUrl(text(firstPresent(object, {"store_url", "download_url"})), QUrl::StrictMode);
    if (!isTrustedReleaseUri(manifest._downloadUri, origins)) untrusted();

    const auto size = truncatedNumber(firstPresent(object, {"size"}));
    if (!size || *size <= 0) untrusted();
    manifest._size = *size;

    static const QRegularExpression digestForm(QStringLiteral("^[a-f0-9]{64}$"));
    // Lower case matches what QByteArray::toHex gives, which the service compares with this text.
    manifest._sha256 = text(firstPresent(object, {"sha256"})).toLower();
    if (!digestForm.match(manifest._sha256).hasMatch()) untrusted();

    manifest._publisher = text(firstPresent(object, {"publisher"}));
    manifest._signature = text(firstPresent(object, {"signature"}));

    // The publication time is checked but not stored; a missing one is refused because the empty
    // text has no zone.
    const QString published = text(firstPresent(object, {"published_at"}));
    if (!hasZoneDesignator(published) || !parseJsonDateTime(published)) untrusted();
    return manifest;
}

InstalledAppVersion InstalledAppVersion::current() {
    const platform_info::PackageInfo package = platform_info::packageInfo();
    return {package.versionName, package.buildNumber};
}

int compareAppVersions(const QString& a, const QString& b) {
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    const auto part = [](const QStringList& parts, qsizetype index) -> qlonglong {
        if (index >= parts.size()) return 0;
        // A part too large for qlonglong also fails to parse and counts as -1, below a missing
        // part's 0: "1.x" is older than "1".
        bool ok = false;
        const qlonglong value = parts[index].toLongLong(&ok, 10);
        return ok && value >= 0 ? value : -1;
    };
    for (qsizetype index = 0; index < std::max(left.size(), right.size()); ++index) {
        const qlonglong x = part(left, index);
        const qlonglong y = part(right, index);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

bool isTrustedReleaseUri(const QUrl& uri, const AppReleaseOrigins& origins) {
    // The host must match a whole entry, so a subdomain of a listed host needs an entry of its
    // own. QUrl gives hosts in lower case, as the list does.
    return hasTrustedShape(uri, origins) && origins.releaseHosts.contains(uri.host());
}

bool isTrustedWindowsInstallerUri(const QUrl& uri, const AppReleaseOrigins& origins) {
    return hasTrustedShape(uri, origins) && uri.host() == origins.installerHost;
}

QUrl defaultReleaseManifestUrl() {
    return QUrl(qStringFromUtf8(quorix::build_settings::serviceOrigin) + QStringLiteral("/api/v1/releases/") +
                platform_info::platformValue() + QStringLiteral("/latest"));
}
