/*
 * Brings two sources of native state together in _applyState(): events from the subscription, and
 * answers to explicit state reads. From there a state starts or stops polling, wakes whoever waits
 * on a completer, and ends either in a notification or, for a drop, in _onUnexpectedEnd(). Reads
 * are coroutines that can outlast the controller, so after each wait they check that it still
 * exists, is not disposed and has seen no newer event. The remaining methods derive values from
 * the state, the node list and the last snapshot, and wrap them for QML.
 */
#include "embedded_vpn.h"

#include "embedded_vpn_state_completer.h"
#include "programming_error.h"
#include "secure_storage_client.h"
#include "vpn_outbound_tags.h"

#include <build_settings.h>

#include <QPointer>
#include <QTimer>

#include <utility>

EmbeddedVpnController::EmbeddedVpnController(quorix::toolkit::BinaryMessenger& messenger,
                                             EmbeddedVpnControllerOptions options, QObject* parent)
    : QObject(parent),
      _options(std::move(options)),
      _platform(std::make_shared<MethodChannelEmbeddedVpnPlatform>(messenger, _options.probeSocket)),
      _selectionStore(std::make_shared<SecureStorageClient>(messenger)),
      _directDomainSuffixes(defaultDirectDomainSuffixes()) {
    // Both callbacks raise the event count before applying the state, so a read still on its way
    // can tell that its answer is outdated. A failure of the stream itself counts as an event too
    // and becomes the error state.
    _stateSubscription = _platform->states(
        [this](EmbeddedVpnState state) {
            ++_nativeStateEvents;
            _applyState(state);
        },
        [this](const quorix::toolkit::PlatformException&) {
            ++_nativeStateEvents;
            _applyState(EmbeddedVpnState::error);
        });
    _initialize();  // started, not awaited
}

EmbeddedVpnController::~EmbeddedVpnController() {
    dispose();
}

QStringList EmbeddedVpnController::defaultDirectDomainSuffixes() {
    QStringList suffixes;
    for (const std::string_view suffix : quorix::build_settings::defaultDirectDomainSuffixes) {
        // The size is passed along because a string_view need not end in a zero byte.
        suffixes.append(QString::fromUtf8(suffix.data(), static_cast<qsizetype>(suffix.size())));
    }
    return suffixes;
}

void EmbeddedVpnController::_applyState(EmbeddedVpnState newState) {
    // This flag and the next compare with the old state, so both must be worked out before _state
    // is overwritten. A repeated "connected" gives false here: markConnected() is not called
    // again, though polling restarts.
    const bool cameUp = newState == EmbeddedVpnState::connected && _state != EmbeddedVpnState::connected;
    // Every end we ask for passes through "disconnecting" first; straight
    // from "connected" to an end, the tunnel went down by itself.
    const bool droppedByItself = _state == EmbeddedVpnState::connected &&
                                 (newState == EmbeddedVpnState::error || newState == EmbeddedVpnState::disconnected);
    _state = newState;
    if (newState == EmbeddedVpnState::connected) {
        if (cameUp) _platform->markConnected();
        _startPolling();
    } else {
        _stopPolling();
        // Other states, error among them, keep the last figures.
        if (newState == EmbeddedVpnState::disconnected || newState == EmbeddedVpnState::unsupported) {
            // The figures of a tunnel that is gone mean nothing, but measured
            // latencies still describe the nodes.
            _runtimeSnapshot = VpnRuntimeSnapshot().copyWith(_runtimeSnapshot.nodeLatencyMs());
        }
    }
    if (newState != EmbeddedVpnState::error) _errorMessage.reset();
    // States such as connecting or permissionRequired leave the connect waiting; only these three
    // decide it.
    if (_connectCompleter && _connectCompleterArmed && !_connectCompleter->isCompleted() &&
        (newState == EmbeddedVpnState::connected || newState == EmbeddedVpnState::error ||
         newState == EmbeddedVpnState::disconnected)) {
        _connectCompleter->complete(newState);
    }
    if (_teardownCompleter && newState != EmbeddedVpnState::disconnecting) _teardownCompleter->complete(newState);
    // Decided before listeners hear of the drop, so that none of them sees
    // a tunnel that is down with nobody bringing it back.
    if (droppedByItself && !_disposed) {
        // False, because the native side has already reported the end and holds no session to tear
        // down. This path returns without calling _notify() itself.
        _onUnexpectedEnd(false);
        return;
    }
    _notify();
}

void EmbeddedVpnController::_startPolling() {
    _stopPolling();
    // A state applied after dispose() must not bring the timer back.
    if (_disposed) return;
    _pollTimer = std::make_unique<QTimer>();
    _pollTimer->setInterval(_options.pollPeriod);
    QObject::connect(_pollTimer.get(), &QTimer::timeout, this, [this] { pollRuntimeNow(); });
    _pollTimer->start();
    // Gives the first figures at once instead of after a full period, one second by default.
    pollRuntimeNow();  // started, not awaited
}

void EmbeddedVpnController::_stopPolling() {
    // isPolling() looks at this pointer, so clearing it both ends the timer and reports polling as
    // off.
    _pollTimer.reset();
}

void EmbeddedVpnController::dispose() {
    ++_generation;
    ++_reconnectRun;
    // The run number has already moved on, so a reconnect woken here finds itself outdated. The
    // member is emptied before complete() runs, so resumed code does not meet the old pause.
    if (const auto pause = std::exchange(_reconnectPause, nullptr)) pause->complete(EmbeddedVpnState::disconnected);
    _disposed = true;
    _stopPolling();
    if (_stateSubscription) _stateSubscription->cancel();
    QObject::disconnect(this, &EmbeddedVpnController::changed, nullptr, nullptr);
}

QCoro::Task<void> EmbeddedVpnController::_initialize() {
    // Becomes null when the controller is destroyed during a wait, so it is tested before any
    // member is touched. The local platform pointer keeps the channel object alive for the same
    // stretch.
    const QPointer<EmbeddedVpnController> alive(this);
    const auto platform = _platform;
    StoredVpnServerSelection stored;
    try {
        VezuziVpnServerSelectionStore store = _selectionStore;
        stored = co_await store.load();
    } catch (...) {
        // Faults in our own code pass on; any other storage failure falls back to automatic
        // selection.
        if (isProgrammingError(std::current_exception())) throw;
        stored = StoredVpnServerSelection::automatic();
    }
    if (!alive || _disposed) co_return;
    _selectionMode = stored.mode;
    _selectedNodeCode = stored.nodeCode;
    _restoreManualSelectionFromAvailableNodes();

    // Taken right before the read. If the count is 3 here and an event makes it 4 during the wait,
    // the answer is dropped and the event's state stands.
    const std::uint64_t events = _nativeStateEvents;
    const std::optional<EmbeddedVpnState> nativeState = co_await _readNativeState(platform);
    if (!alive || _disposed || _nativeStateEvents != events) co_return;
    _applyState(nativeState.value_or(EmbeddedVpnState::error));
}

// Static, with its own share of the platform, so it needs nothing from a controller that may be
// gone when the answer comes.
QCoro::Task<std::optional<EmbeddedVpnState>> EmbeddedVpnController::_readNativeState(
    std::shared_ptr<MethodChannelEmbeddedVpnPlatform> platform) {
    try {
        co_return co_await platform->getState();
    } catch (...) {
        if (isProgrammingError(std::current_exception())) throw;
    }
    co_return std::nullopt;
}

QCoro::Task<void> EmbeddedVpnController::reconcileNativeState() {
    const QPointer<EmbeddedVpnController> alive(this);
    const std::uint64_t events = _nativeStateEvents;
    const std::optional<EmbeddedVpnState> nativeState = co_await _readNativeState(_platform);
    if (!alive || _disposed || _nativeStateEvents != events) co_return;
    // An unreadable state is applied as an error, which counts as a drop if the tunnel was
    // connected. A readable state equal to the current one is skipped, so it neither notifies nor
    // restarts polling.
    if (!nativeState) {
        _applyState(EmbeddedVpnState::error);
    } else if (*nativeState != _state) {
        _applyState(*nativeState);
    }
}

bool EmbeddedVpnController::applicationSelectionValid() const {
    // Only "include selected" needs an application; an empty exclusion list simply excludes
    // nothing.
    return !(_applicationRoutingEnabled && _applicationRoutingMode == VpnApplicationRoutingMode::includeSelected &&
             _applicationPackageIds.isEmpty());
}

bool EmbeddedVpnController::canConnect() const {
    if (_isMeasuringPings) return false;
    switch (_state) {
    case EmbeddedVpnState::connecting:
    case EmbeddedVpnState::permissionRequired:
    case EmbeddedVpnState::disconnecting:
    case EmbeddedVpnState::connected:
        return false;
    // Any state not listed, error included, may start a new connect.
    default:
        break;
    }
    if (!applicationSelectionValid()) return false;
    if (_selectionMode == VpnServerSelectionMode::automatic) return !_nodes.isEmpty();
    return _selectedNode && _selectedNode->node().canConnect();
}

std::optional<EmbeddedVpnNodeOption> EmbeddedVpnController::_nodeForTag(const std::optional<QString>& tag) const {
    static const QString prefix = QString::fromLatin1(vpn_outbound_tags::nodePrefix);
    if (!tag || !tag->startsWith(prefix)) return std::nullopt;
    bool ok = false;
    // Tags count from 1 and the list from 0: "quorix-node-3" gives index 2. With five nodes,
    // number 6 gives nothing, as does a tag whose rest is not a number.
    const qlonglong number = tag->mid(prefix.size()).toLongLong(&ok);
    if (!ok || number < 1 || number > _nodes.size()) return std::nullopt;
    return _nodes[static_cast<qsizetype>(number - 1)];
}

std::optional<EmbeddedVpnNodeOption> EmbeddedVpnController::actualNode() const {
    auto node = _nodeForTag(_runtimeSnapshot.actualOutboundTag());
    if (node && _selectionMode == VpnServerSelectionMode::manual && node->node().code() != _selectedNodeCode) {
        return std::nullopt;
    }
    return node;
}

std::optional<int> EmbeddedVpnController::connectedLatencyMs() const {
    const auto& tag = _runtimeSnapshot.actualOutboundTag();
    if (!tag) return std::nullopt;
    // A missing entry and an entry without a measurement both come out as no latency.
    return _runtimeSnapshot.nodeLatencyMs().value(*tag, std::nullopt);
}

// What QML reads and calls.

QVariant EmbeddedVpnController::errorMessageVariant() const { return optionalVariant(_errorMessage); }
QVariantList EmbeddedVpnController::nodesVariant() const { return toVariantList(_nodes); }
QVariantList EmbeddedVpnController::nodesSortedByPingVariant() const { return toVariantList(nodesSortedByPing()); }
QString EmbeddedVpnController::selectionModeName() const {
    return _selectionMode == VpnServerSelectionMode::manual ? QStringLiteral("manual") : QStringLiteral("automatic");
}
QVariant EmbeddedVpnController::selectedNodeCodeVariant() const { return optionalVariant(_selectedNodeCode); }
QVariant EmbeddedVpnController::selectedNodeVariant() const { return optionalVariant(_selectedNode); }
QVariant EmbeddedVpnController::actualNodeVariant() const { return optionalVariant(actualNode()); }
QVariant EmbeddedVpnController::connectedLatencyMsVariant() const { return optionalVariant(connectedLatencyMs()); }

std::optional<EmbeddedVpnNodeOption> EmbeddedVpnController::_nodeForKey(const QString& selectionKey) const {
    const auto found = _nodeIndexByKey.constFind(selectionKey);
    if (found == _nodeIndexByKey.constEnd()) return std::nullopt;
    // The stored index is used unchecked, so _nodeIndexByKey must be rebuilt whenever _nodes
    // changes.
    return _nodes[*found];
}

QVariant EmbeddedVpnController::latencyForKey(const QString& selectionKey) const {
    const auto node = _nodeForKey(selectionKey);
    return node ? optionalVariant(latencyFor(*node)) : QVariant();
}

QString EmbeddedVpnController::pingQualityForKey(const QString& selectionKey) const {
    const auto node = _nodeForKey(selectionKey);
    // An unknown key is rated like a node that has no measurement.
    return vpnPingQualityName(vpnPingQuality(node ? latencyFor(*node) : std::nullopt));
}

QCoro::QmlTask EmbeddedVpnController::connectVpn() { return connect(); }
QCoro::QmlTask EmbeddedVpnController::disconnectVpn(bool force) { return disconnect(force); }
QCoro::QmlTask EmbeddedVpnController::refreshPings() { return refreshNodePings(); }
QCoro::QmlTask EmbeddedVpnController::chooseAutomaticServer() { return selectAutomatic(); }

QCoro::QmlTask EmbeddedVpnController::chooseManualServer(const QString& selectionKey) {
    const auto node = _nodeForKey(selectionKey);
    if (!node) {
        // A task that yields false, so QML can chain .then() in the same way for an unknown key.
        return []() -> QCoro::Task<bool> { co_return false; }();
    }
    return selectManual(*node);
}

QCoro::QmlTask EmbeddedVpnController::synchronizeDeviceState(const QVariant& deviceState) {
    std::optional<CurrentVpnDeviceState> state;
    // Undefined from QML does not convert, so the state stays empty and means that the session has
    // none.
    if (deviceState.canConvert<CurrentVpnDeviceState>()) state = deviceState.value<CurrentVpnDeviceState>();
    return synchronizeCurrentVpnState(std::move(state));
}
