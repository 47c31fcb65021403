// The update card's model: checks the release manifest at start, when the
// application returns to the foreground after six hours or more, and when
// the user asks; offers a newer release and prepares its installation.
//
// After each group of changes it emits changed() exactly once; listeners run
// synchronously, in connection order.
#pragma once

#include "app_update_manifest.h"
#include "app_update_service.h"

#include <QCoroQmlTask>
#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

struct AppUpdateControllerOptions {
    // None when this build has no update channel.
    std::optional<QUrl> manifestUrl = defaultReleaseManifestUrl();
    std::shared_ptr<AppUpdateService> service;  // made from the build settings when empty
    std::function<InstalledAppVersion()> installedVersion = InstalledAppVersion::current;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
};

class AppUpdateController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("AppUpdateController is created once by the application's root.")

    Q_PROPERTY(bool isChecking READ isChecking NOTIFY changed)
    Q_PROPERTY(bool isInstalling READ isInstalling NOTIFY changed)
    Q_PROPERTY(QVariant errorMessage READ errorMessageVariant NOTIFY changed)
    // An AppReleaseManifest, or undefined when nothing is offered.
    Q_PROPERTY(QVariant availableRelease READ availableReleaseVariant NOTIFY changed)
    Q_PROPERTY(QVariant installedVersion READ installedVersionVariant NOTIFY changed)
    Q_PROPERTY(qint64 installedBuildNumber READ installedBuildNumber NOTIFY changed)
    Q_PROPERTY(bool isMandatory READ isMandatory NOTIFY changed)

public:
    explicit AppUpdateController(AppUpdateControllerOptions options = AppUpdateControllerOptions(),
                                 QObject* parent = nullptr);

    // A silent check, at application start.
    QCoro::Task<void> initialize();
    // True when an update is offered afterwards. A silent check never sets
    // a text. A check that runs already makes this one return false.
    QCoro::Task<bool> check(bool silent = false, std::optional<QDateTime> now = std::nullopt);
    // When the application returns to the foreground: a silent check when
    // the last one started six hours ago or more, else nothing.
    QCoro::Task<bool> checkInBackground();
    // Downloads, checks and starts the offered update.
    QCoro::Task<bool> installAvailable();

    // What the update card calls.
    Q_INVOKABLE QCoro::QmlTask checkForUpdates();
    Q_INVOKABLE QCoro::QmlTask installUpdate();

    bool isChecking() const { return _isChecking; }
    bool isInstalling() const { return _isInstalling; }
    const std::optional<QString>& errorMessage() const { return _errorMessage; }
    const std::optional<AppReleaseManifest>& availableRelease() const { return _availableRelease; }
    const std::optional<QString>& installedVersion() const { return _installedVersion; }
    qint64 installedBuildNumber() const { return _installedBuildNumber; }
    const std::optional<QDateTime>& lastCheckedAt() const { return _lastCheckedAt; }
    const std::optional<QUrl>& manifestUrl() const { return _options.manifestUrl; }
    // The installed build is older than the offered release allows.
    bool isMandatory() const;

Q_SIGNALS:
    void changed();

private:
    QVariant errorMessageVariant() const;
    QVariant availableReleaseVariant() const;
    QVariant installedVersionVariant() const;

    AppUpdateControllerOptions _options;
    bool _isChecking = false;
    bool _isInstalling = false;
    std::optional<QString> _errorMessage;
    std::optional<AppReleaseManifest> _availableRelease;
    std::optional<QString> _installedVersion;
    qint64 _installedBuildNumber = 0;
    std::optional<QDateTime> _lastCheckedAt;
};
