/*
 * Computes the home screen's navigation choices and card texts without keeping state, so a result
 * depends on the arguments alone. The functions in the namespace work on typed values; the
 * HomeScreenModel methods below them turn QVariants from QML into optionals and pass these on.
 * Without a release, the status line falls back to the installed version, while the install label
 * and the notes come back as empty strings.
 */
#include "home_screen.h"

#include "models_json.h"

#include <QStringList>

#include <algorithm>

namespace home_screen {

// For example, -3 gives 0 and 9 gives 4.
int clampInitialIndex(int index) { return std::clamp(index, 0, kDestinationCount - 1); }

bool isWideLayout(double logicalWidth) { return logicalWidth >= kWideLayoutWidth; }

// The list order is the destination order, so index 1, kSubscriptionsIndex, is «Подписки». A new
// destination needs an entry here as well as a higher kDestinationCount, or it gets the first
// title.
QString appBarTitle(int index) {
    static const QStringList titles{QStringLiteral("Quorix Vezuzi Vizidu"), QStringLiteral("Подписки"),
                                    QStringLiteral("Устройства"), QStringLiteral("Платежи"),
                                    QStringLiteral("Кабинет")};
    // Any other index shows the dashboard, and so its title.
    return index >= 0 && index < titles.size() ? titles[index] : titles.first();
}

bool shouldOpenSubscriptions(bool requested, int currentIndex) {
    return requested && currentIndex != kSubscriptionsIndex;
}

QString accountCardText(const std::optional<AccountUser>& user) {
    if (!user || user->email().isEmpty()) return QStringLiteral("Нет данных");
    return user->email();
}

QString appUpdateStatusLine(const std::optional<QString>& installedVersion,
                            const std::optional<AppReleaseManifest>& release) {
    if (release) {
        return QStringLiteral("Доступна версия %1 (%2).").arg(release->version()).arg(release->build());
    }
    // An absent version and an empty one both print as a dash.
    const QString version = installedVersion && !installedVersion->isEmpty() ? *installedVersion : QStringLiteral("—");
    return QStringLiteral("Установлена версия ") + version + QLatin1Char('.');
}

// With a minimumBuild of 42, build 41 gets the mandatory text and build 42 the ordinary one.
QString appUpdateInstallLabel(qint64 installedBuildNumber, const AppReleaseManifest& release) {
    return installedBuildNumber < release.minimumBuild() ? QStringLiteral("Установить обязательное обновление")
                                                         : QStringLiteral("Обновить");
}

}  // namespace home_screen

QString HomeScreenModel::accountCardText(const QVariant& user) {
    return home_screen::accountCardText(optionalFromVariant<AccountUser>(user));
}

QString HomeScreenModel::appUpdateStatusLine(const QVariant& installedVersion, const QVariant& release) {
    return home_screen::appUpdateStatusLine(optionalFromVariant<QString>(installedVersion),
                                            optionalFromVariant<AppReleaseManifest>(release));
}

QString HomeScreenModel::appUpdateInstallLabel(qint64 installedBuildNumber, const QVariant& release) {
    const auto manifest = optionalFromVariant<AppReleaseManifest>(release);
    return manifest ? home_screen::appUpdateInstallLabel(installedBuildNumber, *manifest) : QString();
}

QString HomeScreenModel::appUpdateNotes(const QVariant& release) {
    const auto manifest = optionalFromVariant<AppReleaseManifest>(release);
    return manifest ? manifest->releaseNotes().trimmed() : QString();
}
