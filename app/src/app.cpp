#include "app.h"

#include <QGuiApplication>
#include <QPointer>

namespace detail {

QuorixAppState::QuorixAppState(SessionController& session, quorix::toolkit::BinaryMessenger& messenger,
                               QuorixAppOptions options)
    : _session(session), _messenger(messenger), _options(std::move(options)) {}

QuorixAppState::~QuorixAppState() {
    dispose();
}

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

void QuorixAppState::initState() {
    if (_options.followApplicationState && qGuiApp != nullptr) {
        _lifecycleConnection = QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                                                [this](Qt::ApplicationState state) { didChangeAppLifecycleState(state); });
    }
    _sessionConnection =
        QObject::connect(&_session, &SessionController::changed, this, [this] { _synchronizeEmbeddedVpnSession(); });
    _preferencesConnection = QObject::connect(&vpnPreferences(), &VpnPreferencesController::changed, this,
                                              [this] { _synchronizeVpnPreferences(); });
    _synchronizeVpnPreferences();
    _synchronizeEmbeddedVpnSession();
    vpnPreferences().initialize();  // started, not awaited

    // The handler comes first, so a link delivered while the controller
    // starts reaches the session directly.
    appLinks().setHandler([this](const VerifiedAppLink& link) { _session.handleVerifiedAppLink(link.text); });
    appLinks().initialize();  // started, not awaited

    if (appUpdate().manifestUrl()) appUpdate().initialize();  // started, not awaited
}

void QuorixAppState::dispose() {
    if (_disposed) return;
    _disposed = true;
    QObject::disconnect(_lifecycleConnection);
    QObject::disconnect(_sessionConnection);
    QObject::disconnect(_preferencesConnection);
    if (_embeddedVpn) _embeddedVpn->dispose();
    _embeddedVpn.reset();
    _appUpdate.reset();
    _vpnPreferences.reset();
    if (_appLinks) {
        _appLinks->setHandler({});
        _appLinks->dispose();
    }
    _appLinks.reset();
    _externalNavigation.reset();
}

void QuorixAppState::didChangeAppLifecycleState(Qt::ApplicationState state) {
    const bool resumed = state == Qt::ApplicationActive && _lastApplicationState != Qt::ApplicationActive && _seenActive;
    if (state == Qt::ApplicationActive) _seenActive = true;
    _lastApplicationState = state;
    if (!resumed || _disposed) return;
    appUpdate().checkInBackground();      // started, not awaited
    embeddedVpn().reconcileNativeState();  // started, not awaited
}

void QuorixAppState::_synchronizeEmbeddedVpnSession() {
    if (_disposed) return;
    _synchronizeEmbeddedVpnSessionNow(++_sessionSyncGeneration);  // started, not awaited
}

QCoro::Task<void> QuorixAppState::_synchronizeEmbeddedVpnSessionNow(std::uint64_t generation) {
    if (!_session.isInitialized()) co_return;
    const QPointer<QuorixAppState> alive(this);
    EmbeddedVpnController& vpn = embeddedVpn();
    const QPointer<EmbeddedVpnController> vpnAlive(&vpn);
    if (!_session.user()) {
        _autoConnectAttempted = false;
        co_await vpn.shutdownSession();
        co_return;
    }
    std::optional<CurrentVpnDeviceState> device = _session.currentVpnDevice();
    co_await vpn.synchronizeCurrentVpnState(std::move(device));
    if (!alive || !vpnAlive || _disposed) co_return;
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
    _maybeAutoConnect();
}

void QuorixAppState::_maybeAutoConnect() {
    if (_disposed) return;
    VpnPreferencesController& preferences = vpnPreferences();
    if (!preferences.isInitialized() || !preferences.autoConnect()) return;
    if (!_session.isInitialized() || !_session.user() || _autoConnectAttempted) return;
    EmbeddedVpnController& vpn = embeddedVpn();
    if (vpn.state() == EmbeddedVpnState::connected) {
        _autoConnectAttempted = true;
        return;
    }
    if (vpn.canConnect()) {
        _autoConnectAttempted = true;
        vpn.connect();  // started, not awaited
    }
}

}  // namespace detail

QuorixApp::QuorixApp(SessionController& sessionController, quorix::toolkit::BinaryMessenger& messenger,
                     QuorixAppOptions options, QObject* parent)
    : QObject(parent), _sessionController(sessionController) {
    const bool startAtOnce = options.startAtOnce;
    _state = std::make_unique<detail::QuorixAppState>(sessionController, messenger, std::move(options));
    if (startAtOnce) start();
}

void QuorixApp::start() {
    if (_started) return;
    _started = true;
    _state->initState();
    Q_EMIT startedChanged();
}

QuorixApp::~QuorixApp() {
    _state->dispose();
}

void QuorixApp::setInitialHomeIndex(int index) {
    if (index == _state->_initialHomeIndex) return;
    _state->_initialHomeIndex = index;
    Q_EMIT initialHomeIndexChanged();
}
