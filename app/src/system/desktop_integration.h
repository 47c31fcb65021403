// The program's place on the desktop, through the host's channels
// "quorix/desktop" and "quorix/desktop_events": whether it starts with the
// user's session (hidden in the notification area), notifications while the
// window is out of sight, keeping the window in the background while the
// VPN is being brought back, and what the system tells us (woke up from
// sleep, the default network route changed, the user disconnected from the
// tray).
//
// A host without the channel (tests, other builds) is no error: the start-up
// choice is then unavailable and notifications go nowhere.
#pragma once

#include "toolkit/app_channels.h"

#include <QCoroQmlTask>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class DesktopIntegration : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("DesktopIntegration is created once by the application's root.")

    // The host can start the program with the session.
    Q_PROPERTY(bool launchAtStartupAvailable READ launchAtStartupAvailable NOTIFY changed)
    Q_PROPERTY(bool launchAtStartup READ launchAtStartup NOTIFY changed)
    Q_PROPERTY(bool changingLaunchAtStartup READ changingLaunchAtStartup NOTIFY changed)
    // Why the last change failed; empty when it did not.
    Q_PROPERTY(QString launchAtStartupError READ launchAtStartupError NOTIFY changed)

public:
    static constexpr const char* kChannelName = "quorix/desktop";
    static constexpr const char* kEventsChannelName = "quorix/desktop_events";

    explicit DesktopIntegration(quorix::toolkit::BinaryMessenger& messenger, QObject* parent = nullptr);
    ~DesktopIntegration() override;

    // Reads the start-up choice and starts listening to the system's events.
    QCoro::Task<void> initialize();
    void dispose();

    bool launchAtStartupAvailable() const { return _launchAtStartup.has_value(); }
    bool launchAtStartup() const { return _launchAtStartup.value_or(false); }
    bool changingLaunchAtStartup() const { return _changing; }
    const QString& launchAtStartupError() const { return _error; }

    // Resolves to whether the choice is now as asked.
    QCoro::Task<bool> setLaunchAtStartup(bool enabled);
    Q_INVOKABLE QCoro::QmlTask changeLaunchAtStartup(bool enabled);

    // Shown only while the window is hidden or not active (the host
    // decides); true when it was. Never throws.
    QCoro::Task<bool> notify(QString title, QString body);
    // While set, a VPN that drops leaves the window where it is (hidden in
    // the notification area) instead of bringing it back: the application
    // is reconnecting and says so in a notification. Sent when it changes.
    void setKeepInBackground(bool keep);

Q_SIGNALS:
    void changed();
    // The computer woke up from sleep.
    void resumed();
    // The default network route changed.
    void networkChanged();
    // "Отключить VPN" was chosen in the tray.
    void trayDisconnectRequested();

private:
    QCoro::Task<void> _sendKeepInBackground(bool keep);

    // Shared with the calls in flight, which may outlive this object.
    std::shared_ptr<quorix::toolkit::AppMethodChannel> _channel;
    quorix::toolkit::AppEventChannel _events;
    std::unique_ptr<quorix::toolkit::EventSubscription> _subscription;
    std::optional<bool> _launchAtStartup;
    bool _changing = false;
    QString _error;
    bool _keepInBackground = false;
    bool _disposed = false;
};
