/*
 * Matches VPN profiles to devices, groups them by device and words the platform and readiness
 * texts. The namespace functions take typed lists; the ProfilesScreenModel methods first filter
 * QML's variant lists through recordsOf, then call them. Grouping relies on findDevice to fill in
 * an id or platform that a profile lacks. The results are built afresh on each call.
 */
#include "profiles_screen.h"

#include "presentation_formatters.h"

#include <algorithm>

namespace profiles_screen {

// The id takes precedence, but an id found in no device still falls back to the label. Labels are
// compared exactly, and the first device in list order wins. The caller gets a copy.
std::optional<VpnDeviceSummary> findDevice(const VpnProfileSummary& profile, const QList<VpnDeviceSummary>& devices) {
    if (!profile.deviceId().isEmpty()) {
        const auto byId = std::find_if(devices.begin(), devices.end(),
                                       [&](const VpnDeviceSummary& device) { return device.id() == profile.deviceId(); });
        if (byId != devices.end()) return *byId;
    }
    const auto byLabel = std::find_if(devices.begin(), devices.end(), [&](const VpnDeviceSummary& device) {
        return device.label() == profile.deviceLabel();
    });
    if (byLabel != devices.end()) return *byLabel;
    return std::nullopt;
}

// Groups appear in the order of their first profile, and profiles keep their order within a group.
// Title and platform come from that first profile and are not updated by later ones.
QList<ProfileGroup> groupProfiles(const QList<VpnProfileSummary>& profiles, const QList<VpnDeviceSummary>& devices) {
    QList<ProfileGroup> groups;
    for (const VpnProfileSummary& profile : profiles) {
        const auto device = findDevice(profile, devices);
        // The key is the profile's own device id, else the matched device's id, else the folded
        // label. If device "d1" is labelled "Phone", a profile with id "d1" and one with no id but
        // the label "Phone" both land under "d1".
        QString key = profile.deviceId();
        if (key.isEmpty() && device && !device->id().isEmpty()) key = device->id();
        if (key.isEmpty()) key = profile.deviceLabel().trimmed().toLower();
        QString platform = profile.devicePlatform();
        if (platform.isEmpty() && device) platform = device->platform();

        auto group = std::find_if(groups.begin(), groups.end(), [&](const ProfileGroup& g) { return g.key == key; });
        if (group == groups.end()) {
            groups.append(ProfileGroup{key, profile.deviceLabel(), platform, {}});
            // Appending can reallocate the list and invalidate iterators, so the iterator is taken
            // again from the new end.
            group = groups.end() - 1;
        }
        group->profiles.append(profile);
    }
    return groups;
}

// The empty case is tested first because platformLabel would call it «Другая платформа», the text
// for an unknown platform.
QString groupPlatformText(const QString& platform) {
    return platform.isEmpty() ? QStringLiteral("Платформа не указана") : platformLabel(platform);
}

QString profilePlatformLine(const QString& platform) {
    return platform.isEmpty() ? QStringLiteral("Платформа: не указана")
                              : QStringLiteral("Платформа: ") + platformLabel(platform);
}

// With 3 of 5 profiles usable, it reads «3 подключения готовы к подключению, 2 подключения требуют
// внимания.» When all are usable, the second half is dropped; an empty list takes that path too,
// with a count of 0.
QString readinessSummary(const QList<VpnProfileSummary>& profiles) {
    const int total = static_cast<int>(profiles.size());
    const int ready = static_cast<int>(
        std::count_if(profiles.begin(), profiles.end(), [](const VpnProfileSummary& p) { return p.usable(); }));
    QString text = connectionsLabel(ready) + (ready == 1 ? QStringLiteral(" готово") : QStringLiteral(" готовы")) +
                   QStringLiteral(" к подключению");
    if (ready == total) return text + QLatin1Char('.');
    const int waiting = total - ready;
    return text + QStringLiteral(", ") + connectionsLabel(waiting) +
           (waiting == 1 ? QStringLiteral(" требует") : QStringLiteral(" требуют")) + QStringLiteral(" внимания.");
}

}  // namespace profiles_screen

namespace {

// Values that can't convert to T are skipped silently, so the totals computed later count only the
// converted records.
template <typename T>
QList<T> recordsOf(const QVariantList& values) {
    QList<T> records;
    for (const QVariant& value : values) {
        if (value.canConvert<T>()) records.append(value.value<T>());
    }
    return records;
}

}  // namespace

QVariantList ProfilesScreenModel::groupProfiles(const QVariantList& profiles, const QVariantList& devices) {
    QVariantList groups;
    const auto grouped =
        profiles_screen::groupProfiles(recordsOf<VpnProfileSummary>(profiles), recordsOf<VpnDeviceSummary>(devices));
    for (const auto& group : grouped) {
        QVariantList members;
        for (const auto& profile : group.profiles) members.append(QVariant::fromValue(profile));
        // QML reads the groups by these literal keys, so renaming one breaks its readers without a
        // compile error.
        groups.append(QVariantMap{{QStringLiteral("key"), group.key},
                                  {QStringLiteral("title"), group.title},
                                  {QStringLiteral("platform"), group.platform},
                                  {QStringLiteral("profiles"), members}});
    }
    return groups;
}

QString ProfilesScreenModel::readinessSummary(const QVariantList& profiles) {
    return profiles_screen::readinessSummary(recordsOf<VpnProfileSummary>(profiles));
}
