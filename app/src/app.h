// The application's root: the session controller from the entry point and
// the four controllers the root's state owns (VPN, VPN preferences, update,
// app links), kept in step with the session. A signed-out user has no VPN
// session; a signed-in user's VPN device data and the routing preferences
// flow into the VPN controller; the VPN connects by itself once per sign-in
// when the user asked for that.
#pragma once

#include "app_links.h"
#include "app_update.h"
#include "desktop_integration.h"
#include "embedded_vpn.h"
#include "external_navigation.h"
#include "session_controller.h"
#include "vpn_preferences.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace quorix::toolkit {
class BinaryMessenger;
}

struct QuorixAppOptions {
    EmbeddedVpnControllerOptions embeddedVpn;
    AppUpdateControllerOptions appUpdate;
    // Whether the root follows the application's foreground state itself;
    // tests report it by hand.
    bool followApplicationState = true;
    // Whether the root starts its controllers and their synchronisation as
    // it is made; otherwise start() does. The program starts them once its
    // first frame is on screen: the update check reaches the network.
    bool startAtOnce = true;
};

namespace detail {

// The root's state: lives from the root's first frame to the end of the
// user interface.
class QuorixAppState : public QObject {
    Q_OBJECT
public:
    QuorixAppState(SessionController& session, quorix::toolkit::BinaryMessenger& messenger, QuorixAppOptions options);
    ~QuorixAppState() override;

    void initState();
    void dispose();
    // The application came back to the foreground (or left it).
    void didChangeAppLifecycleState(Qt::ApplicationState state);

    // Created on first use.
    EmbeddedVpnController& embeddedVpn();
    AppUpdateController& appUpdate();
    VpnPreferencesController& vpnPreferences();
    AppLinkController& appLinks();
    ExternalNavigationObject& externalNavigation();
    DesktopIntegration& desktop();

    int _initialHomeIndex = 0;
    std::uint64_t _sessionSyncGeneration = 0;
    bool _autoConnectAttempted = false;

private:
    void _synchronizeEmbeddedVpnSession();
    QCoro::Task<void> _synchronizeEmbeddedVpnSessionNow(std::uint64_t generation);
    void _synchronizeVpnPreferences();
    void _maybeAutoConnect();
    QCoro::Task<void> _autoConnect();
    // Wires the VPN to the desktop: notifications, the window kept in the
    // background while reconnecting, and the system's wake-ups.
    void _connectDesktop();
    void _updateKeepInBackground();

    SessionController& _session;
    quorix::toolkit::BinaryMessenger& _messenger;
    QuorixAppOptions _options;
    bool _disposed = false;
    // The first activation is the start, not a return to the foreground.
    bool _seenActive = false;
    Qt::ApplicationState _lastApplicationState = Qt::ApplicationInactive;
    QMetaObject::Connection _lifecycleConnection;
    QMetaObject::Connection _sessionConnection;
    QMetaObject::Connection _preferencesConnection;
    QList<QMetaObject::Connection> _desktopConnections;
    std::unique_ptr<EmbeddedVpnController> _embeddedVpn;
    std::unique_ptr<AppUpdateController> _appUpdate;
    std::unique_ptr<VpnPreferencesController> _vpnPreferences;
    std::unique_ptr<AppLinkController> _appLinks;
    std::unique_ptr<ExternalNavigationObject> _externalNavigation;
    std::unique_ptr<DesktopIntegration> _desktop;
};

}  // namespace detail

class QuorixApp : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("QuorixApp is created once by the application's entry point.")

    Q_PROPERTY(SessionController* session READ session CONSTANT)
    Q_PROPERTY(EmbeddedVpnController* embeddedVpn READ embeddedVpn CONSTANT)
    Q_PROPERTY(VpnPreferencesController* vpnPreferences READ vpnPreferences CONSTANT)
    Q_PROPERTY(AppUpdateController* appUpdate READ appUpdate CONSTANT)
    Q_PROPERTY(ExternalNavigationObject* externalNavigation READ externalNavigation CONSTANT)
    Q_PROPERTY(DesktopIntegration* desktop READ desktop CONSTANT)
    // The home destination the onboarding chose.
    Q_PROPERTY(int initialHomeIndex READ initialHomeIndex WRITE setInitialHomeIndex NOTIFY initialHomeIndexChanged)
    // Whether the controllers have started; the root loads the screens then.
    Q_PROPERTY(bool started READ isStarted NOTIFY startedChanged)

public:
    // Mounts the root: its state starts the controllers and the
    // synchronisation, at once unless the options say otherwise. The
    // session controller outlives the root.
    QuorixApp(SessionController& sessionController, quorix::toolkit::BinaryMessenger& messenger,
              QuorixAppOptions options = QuorixAppOptions(), QObject* parent = nullptr);
    ~QuorixApp() override;

    // Starts what the constructor left (QuorixAppOptions::startAtOnce);
    // once only.
    void start();
    bool isStarted() const { return _started; }

    SessionController& sessionController() { return _sessionController; }
    detail::QuorixAppState& state() { return *_state; }

    SessionController* session() { return &_sessionController; }
    EmbeddedVpnController* embeddedVpn() { return &_state->embeddedVpn(); }
    VpnPreferencesController* vpnPreferences() { return &_state->vpnPreferences(); }
    AppUpdateController* appUpdate() { return &_state->appUpdate(); }
    ExternalNavigationObject* externalNavigation() { return &_state->externalNavigation(); }
    DesktopIntegration* desktop() { return &_state->desktop(); }
    int initialHomeIndex() const { return _state->_initialHomeIndex; }
    void setInitialHomeIndex(int index);

Q_SIGNALS:
    void initialHomeIndexChanged();
    void startedChanged();

private:
    SessionController& _sessionController;
    std::unique_ptr<detail::QuorixAppState> _state;
    bool _started = false;
};
