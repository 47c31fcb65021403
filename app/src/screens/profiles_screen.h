// What the profiles screen decides: which device a profile belongs to, the
// groups of profiles by device, the platform lines of groups and cards, and
// the readiness summary. The QML reads them through ProfilesScreenModel.
#pragma once

#include "models_devices.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace profiles_screen {

struct ProfileGroup {
    QString key;
    // The device label of the first profile placed in the group.
    QString title;
    // May be empty.
    QString platform;
    QList<VpnProfileSummary> profiles;
};

// The profile's device: by its device id when it has one, else (or when no
// device has that id) the first device whose label equals the profile's
// device label exactly.
std::optional<VpnDeviceSummary> findDevice(const VpnProfileSummary& profile, const QList<VpnDeviceSummary>& devices);

// Groups in the order their keys first occur, profiles in service order.
// The key is the profile's device id, else the found device's id, else the
// profile's device label trimmed and case-folded; the platform is the
// profile's own, else the found device's.
QList<ProfileGroup> groupProfiles(const QList<VpnProfileSummary>& profiles, const QList<VpnDeviceSummary>& devices);

// Under a group's title.
QString groupPlatformText(const QString& platform);
// On a profile card.
QString profilePlatformLine(const QString& platform);
// "1 подключение готово к подключению, 2 подключения требуют внимания."
QString readinessSummary(const QList<VpnProfileSummary>& profiles);

}  // namespace profiles_screen

class ProfilesScreenModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // The session's profiles and devices; [{key, title, platform, profiles}],
    // the profiles as the session's records.
    Q_INVOKABLE static QVariantList groupProfiles(const QVariantList& profiles, const QVariantList& devices);
    Q_INVOKABLE static QString groupPlatformText(const QString& platform) {
        return profiles_screen::groupPlatformText(platform);
    }
    Q_INVOKABLE static QString profilePlatformLine(const QString& platform) {
        return profiles_screen::profilePlatformLine(platform);
    }
    Q_INVOKABLE static QString readinessSummary(const QVariantList& profiles);
};
