/*
 * Runs the application's root: it builds the controllers on first use and connects their signals,
 * so that session, preference, foreground and desktop events drive the VPN controller. Session and
 * preference changes both end in _maybeAutoConnect(), which spends one attempt per sign-in. Longer
 * work runs in coroutines nobody awaits, so those that go on after a wait first check that their
 * objects still exist. dispose() cuts the connections before it destroys the controllers.
 */
#include "app.h"

#include "vpn_desktop_notice.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

namespace detail {

QuorixAppState::QuorixAppState(SessionController& session, quorix::toolkit::BinaryMessenger& messenger,
                               QuorixAppOptions options)
    : _session(session), _messenger(messenger), _options(std::move(options)) {}

QuorixAppState::~QuorixAppState() {
    dispose();
}

// A call after dispose() would build a fresh controller, which is why delayed work tests _disposed
// before it gets here. The other getters behave the same way.
EmbeddedVpnController& QuorixAppState::embeddedVpn() {
    if (!_embeddedVpn) _embeddedVpn = std::make_unique<EmbeddedVpnController>(_messenger, _options.embeddedVpn);
    return *_embeddedVpn;
}

AppUpdateController& QuorixAppState::appUpdate() {
    if (!_appUpdate) _appUpdate = std::make_unique<AppUpdateController>(_options.appUpdate);
    return *_appUpdate;
}

VpnPreferencesController& QuorixAppState::vpnPreferences() {
    if (!_vpnPreferences) _vpnPreferences = std::make_unique<VpnPreferencesController>(_messenger);
    return *_vpnPreferences;
}

AppLinkController& QuorixAppState::appLinks() {
    if (!_appLinks) _appLinks = std::make_unique<AppLinkController>(std::make_unique<NativeAppLinkSource>(_messenger));
    return *_appLinks;
}

ExternalNavigationObject& QuorixAppState::externalNavigation() {
    if (!_externalNavigation) {
        _externalNavigation =
            std::make_unique<ExternalNavigationObject>(std::make_shared<PlatformExternalNavigation>(_messenger));
    }
    return *_externalNavigation;
}

DesktopIntegration& QuorixAppState::desktop() {
    if (!_desktop) _desktop = std::make_unique<DesktopIntegration>(_messenger);
    return *_desktop;
}

void QuorixAppState::initState() {
    if (_options.followApplicationState && qGuiApp != nullptr) {
        _lifecycleConnection = QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                                                [this](Qt::ApplicationState state) { didChangeAppLifecycleState(state); });
    }
    _sessionConnection =
        QObject::connect(&_session, &SessionController::changed, this, [this] { _synchronizeEmbeddedVpnSession(); });
    _preferencesConnection = QObject::connect(&vpnPreferences(), &VpnPreferencesController::changed, this,
                                              [this] { _synchronizeVpnPreferences(); });
    // The connections above report only later changes, so the present state is passed on once by
    // hand. Preferences go first: the routing settings reach the VPN controller before the session
    // synchronisation can start a connection.
    _synchronizeVpnPreferences();
    _synchronizeEmbeddedVpnSession();
    vpnPreferences().initialize();  // started, not awaited

    // The handler comes first, so a link delivered while the controller
    // starts reaches the session directly.
    appLinks().setHandler([this](const VerifiedAppLink& link) { _session.handleVerifiedAppLink(link.text); });
    appLinks().initialize();  // started, not awaited

    if (appUpdate().manifestUrl()) appUpdate().initialize();  // started, not awaited
    _connectDesktop();
}

void QuorixAppState::_connectDesktop() {
    DesktopIntegration& integration = desktop();
    EmbeddedVpnController& vpn = embeddedVpn();
    _desktopConnections = {
        QObject::connect(&vpn, &EmbeddedVpnController::vpnEvent, this,
                         [this](EmbeddedVpnEvent event) {
                             const VpnDesktopNotice notice = vpnDesktopNotice(event);
                             desktop().notify(notice.title, notice.body);  // started, not awaited
                         }),
        QObject::connect(&vpn, &EmbeddedVpnController::changed, this, [this] { _updateKeepInBackground(); }),
        // Woken up, or on another network: the tunnel may be gone although
        // nothing told us yet.
        QObject::connect(&integration, &DesktopIntegration::resumed, this,
                         [this] { embeddedVpn().checkTunnelNow(); }),  // started, not awaited
        QObject::connect(&integration, &DesktopIntegration::networkChanged, this,
                         [this] { embeddedVpn().checkTunnelNow(); }),  // started, not awaited
        QObject::connect(&integration, &DesktopIntegration::trayDisconnectRequested, this,
                         [this] { embeddedVpn().cancelReconnect(); }),
    };
    // Comes last, so that events reported during the start already find their connections.
    integration.initialize();  // started, not awaited
}

void QuorixAppState::_updateKeepInBackground() {
    if (_disposed) return;
    EmbeddedVpnController& vpn = embeddedVpn();
    // Reconnecting counts like connected, so a short gap in the tunnel does not let go of the
    // background mode.
    if (vpn.state() == EmbeddedVpnState::connected || vpn.isReconnecting()) {
        desktop().setKeepInBackground(true);
        return;
    }
    // Let go only once this change's notification has been sent: the
    // window comes back when we let go, and a notification finds it shown.
    QTimer::singleShot(0, this, [this] {
        if (_disposed) return;
        EmbeddedVpnController& current = embeddedVpn();
        // The state is read again because the timer fires in a later pass of the event loop; a
        // reconnect begun in the meantime keeps the background mode on.
        if (current.state() != EmbeddedVpnState::connected && !current.isReconnecting()) {
            desktop().setKeepInBackground(false);
        }
    });
}

void QuorixAppState::dispose() {
    // QuorixApp's destructor and this object's own both come here, so the second call must do
    // nothing.
    if (_disposed) return;
    _disposed = true;
    QObject::disconnect(_lifecycleConnection);
    QObject::disconnect(_sessionConnection);
    QObject::disconnect(_preferencesConnection);
    // With the connections gone, a signal sent while the controllers shut down cannot call a
    // getter and build a controller anew.
    for (const QMetaObject::Connection& connection : std::as_const(_desktopConnections)) QObject::disconnect(connection);
    if (_desktop) _desktop->dispose();
    if (_embeddedVpn) _embeddedVpn->dispose();
    _embeddedVpn.reset();
    _appUpdate.reset();
    _vpnPreferences.reset();
    if (_appLinks) {
        // The handler captures this object, so it is emptied before the controller goes.
        _appLinks->setHandler({});
        _appLinks->dispose();
    }
    _appLinks.reset();
    _externalNavigation.reset();
    _desktop.reset();
}

void QuorixAppState::didChangeAppLifecycleState(Qt::ApplicationState state) {
    // Only a return counts. The first Active finds _seenActive false and is taken as the start;
    // Inactive and then Active again gives true; Active reported twice in a row gives false.
    const bool resumed = state == Qt::ApplicationActive && _lastApplicationState != Qt::ApplicationActive && _seenActive;
    if (state == Qt::ApplicationActive) _seenActive = true;
    // Recorded before the early return, or the next change would be compared with an outdated
    // state.
    _lastApplicationState = state;
    if (!resumed || _disposed) return;
    appUpdate().checkInBackground();      // started, not awaited
    embeddedVpn().reconcileNativeState();  // started, not awaited
}

void QuorixAppState::_synchronizeEmbeddedVpnSession() {
    if (_disposed) return;
    // Each session change takes a new number, by which a run that has waited can tell whether it
    // is still the latest.
    _synchronizeEmbeddedVpnSessionNow(++_sessionSyncGeneration);  // started, not awaited
}

QCoro::Task<void> QuorixAppState::_synchronizeEmbeddedVpnSessionNow(std::uint64_t generation) {
    if (!_session.isInitialized()) co_return;
    // The root or the VPN controller may be destroyed during a wait; the guarded pointers then
    // turn null, while plain references would dangle.
    const QPointer<QuorixAppState> alive(this);
    EmbeddedVpnController& vpn = embeddedVpn();
    const QPointer<EmbeddedVpnController> vpnAlive(&vpn);
    if (!_session.user()) {
        // Signing out gives the next sign-in its own attempt. This is reset before the wait, so a
        // quick new sign-in does not find the old value.
        _autoConnectAttempted = false;
        co_await vpn.shutdownSession();
        co_return;
    }
    std::optional<CurrentVpnDeviceState> device = _session.currentVpnDevice();
    co_await vpn.synchronizeCurrentVpnState(std::move(device));
    // The order matters: _disposed is a member and may be read only once the root is known to
    // exist.
    if (!alive || !vpnAlive || _disposed) co_return;
    // If change 5 arrives while run 4 waits, run 4 finds 5 here and leaves the automatic
    // connection to the newer run.
    if (generation == _sessionSyncGeneration) _maybeAutoConnect();
}

void QuorixAppState::_synchronizeVpnPreferences() {
    if (_disposed) return;
    VpnPreferencesController& preferences = vpnPreferences();
    EmbeddedVpnController& vpn = embeddedVpn();
    vpn.setRulesRouting(preferences.routingMode() == VpnRoutingMode::rules);
    const VpnApplicationRoutingMode mode = preferences.applicationRoutingMode();
    // This program never routes by application: the identifiers are
    // Android's, so the list goes along switched off.
    vpn.setApplicationRouting(false, mode,
                              mode == VpnApplicationRoutingMode::includeSelected
                                  ? preferences.includedApplicationPackageIds()
                                  : preferences.excludedApplicationPackageIds());
    // The session may have been ready long before the preferences were loaded or automatic
    // connection was switched on, so the attempt is tried from this side too.
    _maybeAutoConnect();
}

// Called from both the session and the preference side; whichever becomes ready last gets through.
// If the controller cannot connect yet, the attempt is not spent and the next change tries again.
void QuorixAppState::_maybeAutoConnect() {
    if (_disposed) return;
    VpnPreferencesController& preferences = vpnPreferences();
    if (!preferences.isInitialized() || !preferences.autoConnect()) return;
    if (!_session.isInitialized() || !_session.user() || _autoConnectAttempted) return;
    EmbeddedVpnController& vpn = embeddedVpn();
    if (vpn.state() == EmbeddedVpnState::connected) {
        // An existing connection spends the attempt as well, so a later disconnect by the user is
        // not undone by the next preference change.
        _autoConnectAttempted = true;
        return;
    }
    if (vpn.canConnect()) {
        // Set before the start: the coroutine runs at once up to its first wait, and a signal sent
        // from there could lead back here.
        _autoConnectAttempted = true;
        _autoConnect();  // started, not awaited
    }
}

QCoro::Task<void> QuorixAppState::_autoConnect() {
    const QPointer<QuorixAppState> alive(this);
    EmbeddedVpnController& vpn = embeddedVpn();
    const QPointer<EmbeddedVpnController> vpnAlive(&vpn);
    const bool connected = co_await vpn.connect();
    // The notice is for a real failure only: a false result in any state but error stays silent.
    // The pointer checks come before vpn is read.
    if (!alive || !vpnAlive || _disposed || connected || vpn.state() != EmbeddedVpnState::error) co_return;
    // Nobody pressed anything: started with the session, the window may be
    // out of sight.
    desktop().notify(QStringLiteral("VPN не подключён"),
                     QStringLiteral("Автоподключение не удалось. Откройте Quorix, чтобы подключиться."));
}

}  // namespace detail

QuorixApp::QuorixApp(SessionController& sessionController, quorix::toolkit::BinaryMessenger& messenger,
                     QuorixAppOptions options, QObject* parent)
    : QObject(parent), _sessionController(sessionController) {
    // Read before the options are moved into the state.
    const bool startAtOnce = options.startAtOnce;
    _state = std::make_unique<detail::QuorixAppState>(sessionController, messenger, std::move(options));
    if (startAtOnce) start();
}

void QuorixApp::start() {
    if (_started) return;
    _started = true;
    _state->initState();
    // Sent after initState(), so whoever reacts finds the controllers connected and started.
    Q_EMIT startedChanged();
}

QuorixApp::~QuorixApp() {
    _state->dispose();
}

void QuorixApp::setInitialHomeIndex(int index) {
    // Setting the same index again sends no signal, so a binding that writes the value back
    // settles.
    if (index == _state->_initialHomeIndex) return;
    _state->_initialHomeIndex = index;
    Q_EMIT initialHomeIndexChanged();
}
