#include "vpn_preferences.h"

#include "programming_error.h"

#include <QPointer>

VpnPreferencesController::VpnPreferencesController(quorix::toolkit::BinaryMessenger& messenger, QObject* parent)
    : VpnPreferencesController(VezuziVpnPreferencesStore(std::make_shared<SecureStorageClient>(messenger)), parent) {}

VpnPreferencesController::VpnPreferencesController(VezuziVpnPreferencesStore store, QObject* parent)
    : QObject(parent), _store(std::move(store)) {}

QCoro::Task<void> VpnPreferencesController::initialize() {
    if (!_initialization) _initialization = SharedOutcome<void>::start(_load());
    // A copy: the outcome outlives this controller if the caller does.
    const SharedOutcome<void> loading = *_initialization;
    co_await loading.wait();
}

QCoro::Task<void> VpnPreferencesController::_load() {
    const QPointer<VpnPreferencesController> alive(this);
    const std::uint64_t changesBefore = _autoConnectChanges;
    bool stored = false;
    std::exception_ptr passOn;
    try {
        stored = co_await _store.loadAutoConnect();
    } catch (...) {
        // An unreadable store means "do not connect by itself".
        if (isProgrammingError(std::current_exception())) passOn = std::current_exception();
    }
    if (alive) {
        _storedAutoConnect = stored;
        // A choice the user made while the value was being read is newer
        // than what was read, and is already being saved.
        if (_autoConnectChanges == changesBefore) _autoConnect = stored;
        _isInitialized = true;
        Q_EMIT changed();
    }
    if (passOn) std::rethrow_exception(passOn);
}

QCoro::Task<void> VpnPreferencesController::setAutoConnect(bool value) {
    if (value == _autoConnect) co_return;
    _autoConnect = value;
    const std::uint64_t change = ++_autoConnectChanges;
    Q_EMIT changed();

    const QPointer<VpnPreferencesController> alive(this);
    std::exception_ptr failure;
    try {
        co_await _store.saveAutoConnect(value);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (alive) _storedAutoConnect = value;
        co_return;
    }
    if (isProgrammingError(failure)) std::rethrow_exception(failure);
    // The switch must not show a choice that was not kept, unless the user
    // has moved it again since (that newer save decides). It goes back to
    // the stored value rather than simply flipping: after two quick changes
    // that both failed, flipping would show the first one, which was never
    // kept either.
    if (!alive || change != _autoConnectChanges || _autoConnect == _storedAutoConnect) co_return;
    _autoConnect = _storedAutoConnect;
    Q_EMIT changed();
}

void VpnPreferencesController::setRoutingMode(VpnRoutingMode mode) {
    if (mode == _routingMode) return;
    _routingMode = mode;
    Q_EMIT changed();
}

void VpnPreferencesController::setTunEnabled(bool value) {
    if (value == _tunEnabled) return;
    _tunEnabled = value;
    Q_EMIT changed();
}

void VpnPreferencesController::selectRoutingMode(const QString& mode) {
    if (mode == QLatin1String("rules")) {
        setRoutingMode(VpnRoutingMode::rules);
    } else if (mode == QLatin1String("global")) {
        setRoutingMode(VpnRoutingMode::global);
    }
}

QCoro::QmlTask VpnPreferencesController::changeAutoConnect(bool value) {
    // The save runs on by itself; QML may wait for it with .then().
    return setAutoConnect(value);
}

QString VpnPreferencesController::routingModeName() const {
    return _routingMode == VpnRoutingMode::rules ? QStringLiteral("rules") : QStringLiteral("global");
}

QString VpnPreferencesController::applicationRoutingModeName() const {
    return _applicationRouting.mode == VpnApplicationRoutingMode::excludeSelected ? QStringLiteral("excludeSelected")
                                                                                   : QStringLiteral("includeSelected");
}
