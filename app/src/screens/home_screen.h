// What the home screen decides: which destination opens, which layout the
// window width gets, the app bar's title, and the texts of the cabinet's
// account and update cards. The QML reads them through HomeScreenModel.
#pragma once

#include "app_update_manifest.h"
#include "models_account.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace home_screen {

inline constexpr int kDestinationCount = 5;
inline constexpr int kSubscriptionsIndex = 1;
// Logical pixels from which the navigation rail replaces the bottom bar.
inline constexpr double kWideLayoutWidth = 760;

// Any value outside 0..4 is pulled to the nearest destination.
int clampInitialIndex(int index);
bool isWideLayout(double logicalWidth);
QString appBarTitle(int index);
// The subscriptions request of the session is honoured only when another
// destination is shown.
bool shouldOpenSubscriptions(bool requested, int currentIndex);

QString accountCardText(const std::optional<AccountUser>& user);
QString appUpdateStatusLine(const std::optional<QString>& installedVersion,
                            const std::optional<AppReleaseManifest>& release);
QString appUpdateInstallLabel(qint64 installedBuildNumber, const AppReleaseManifest& release);

}  // namespace home_screen

class HomeScreenModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(int destinationCount READ destinationCount CONSTANT)
    Q_PROPERTY(double wideLayoutWidth READ wideLayoutWidth CONSTANT)

public:
    using QObject::QObject;

    static int destinationCount() { return home_screen::kDestinationCount; }
    static double wideLayoutWidth() { return home_screen::kWideLayoutWidth; }

    Q_INVOKABLE static int clampInitialIndex(int index) { return home_screen::clampInitialIndex(index); }
    Q_INVOKABLE static bool isWideLayout(double width) { return home_screen::isWideLayout(width); }
    Q_INVOKABLE static QString appBarTitle(int index) { return home_screen::appBarTitle(index); }
    Q_INVOKABLE static bool shouldOpenSubscriptions(bool requested, int currentIndex) {
        return home_screen::shouldOpenSubscriptions(requested, currentIndex);
    }
    // The session's user (undefined when signed out).
    Q_INVOKABLE static QString accountCardText(const QVariant& user);
    // The update controller's installedVersion and availableRelease.
    Q_INVOKABLE static QString appUpdateStatusLine(const QVariant& installedVersion, const QVariant& release);
    Q_INVOKABLE static QString appUpdateInstallLabel(qint64 installedBuildNumber, const QVariant& release);
    // The release notes worth showing: trimmed, empty when there are none.
    Q_INVOKABLE static QString appUpdateNotes(const QVariant& release);
};
