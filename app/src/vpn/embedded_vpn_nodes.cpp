// Following the service's node list and the routing preferences.
#include "embedded_vpn.h"

#include "embedded_vpn_state_completer.h"

#include <QHash>
#include "programming_error.h"

#include <QPointer>

namespace {

// Takes in a new node list and new direct domain suffixes, and decides whether listeners must be
// told and whether a running tunnel must be restarted. Two comparisons with the old list drive
// this: changed links call for a restart, a changed key sequence for a notification. A restart is
// a full disconnect, a wait for the old session to end, and a connect that builds its
// configuration from the members as they then stand. For that reason new values are stored before
// the restart begins. The routing setters only store their values for the next connect.
const QString kSelectedNodeGoneMessage =
    QStringLiteral("Выбранный узел больше недоступен. Включён автоматический выбор.");

// Compared as hashes, two lists are equal whatever their order. Going from A, B to B, A with the
// same links therefore restarts nothing, while sameKeyOrder still reports a change. If a key
// occurs twice, the later link counts.
QHash<QString, std::optional<QString>> linksByKey(const QList<EmbeddedVpnNodeOption>& nodes) {
    QHash<QString, std::optional<QString>> links;
    links.reserve(nodes.size());
    for (const EmbeddedVpnNodeOption& node : nodes) links.insert(node.selectionKey(), node.node().uri());
    return links;
}

// Looks at keys by position only; a node whose link changed under the same key still counts as the
// same.
bool sameKeyOrder(const QList<EmbeddedVpnNodeOption>& a, const QList<EmbeddedVpnNodeOption>& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype index = 0; index < a.size(); ++index) {
        if (a[index].selectionKey() != b[index].selectionKey()) return false;
    }
    return true;
}

}  // namespace

QCoro::Task<void> EmbeddedVpnController::synchronizeCurrentVpnState(std::optional<CurrentVpnDeviceState> deviceState) {
    QStringList suffixes;
    if (deviceState) suffixes = deviceState->directDomainSuffixes();
    // A missing device state and an empty suffix list both fall back to the defaults, so moving
    // between those two cases is not a change.
    if (suffixes.isEmpty()) suffixes = defaultDirectDomainSuffixes();
    const bool suffixesChanged = suffixes != _directDomainSuffixes;
    _directDomainSuffixes = suffixes;
    QList<EmbeddedVpnNodeOption> options = currentVpnNodeOptions(deviceState);
    co_await synchronizeAvailableNodes(std::move(options), suffixesChanged);
}

// forceReconnect stands for a change the node list does not show, such as new suffixes; it
// restarts the tunnel only if it is connected.
QCoro::Task<void> EmbeddedVpnController::synchronizeAvailableNodes(QList<EmbeddedVpnNodeOption> newNodes,
                                                                   bool forceReconnect) {
    // Both comparisons and hadSelectedNode need the old values, so they come before _nodes is
    // replaced and the selection restored.
    const bool configurationChanged = forceReconnect || linksByKey(_nodes) != linksByKey(newNodes);
    const bool keysChanged = !sameKeyOrder(_nodes, newNodes);
    const bool hadSelectedNode = _selectedNode.has_value();
    _nodes = std::move(newNodes);
    _nodeIndexByKey.clear();
    _nodeIndexByKey.reserve(_nodes.size());
    for (qsizetype index = 0; index < _nodes.size(); ++index) _nodeIndexByKey.insert(_nodes[index].selectionKey(), index);

    const QPointer<EmbeddedVpnController> alive(this);
    _restoreManualSelectionFromAvailableNodes();
    const bool manualChoiceGone =
        _selectionMode == VpnServerSelectionMode::manual && !_selectedNode && _selectedNodeCode;
    if (manualChoiceGone) {
        // The pinned node left the list: fall back to the automatic choice.
        _errorMessage = kSelectedNodeGoneMessage;
        _selectionMode = VpnServerSelectionMode::automatic;
        _selectedNodeCode.reset();
        try {
            // The copy lives in this coroutine, so the save does not depend on the controller's
            // member if the controller is destroyed meanwhile.
            VezuziVpnServerSelectionStore store = _selectionStore;
            StoredVpnServerSelection automatic = StoredVpnServerSelection::automatic();
            co_await store.save(std::move(automatic));
        } catch (...) {
            // A failed save is otherwise ignored: the switch to automatic has already been made in
            // memory.
            if (isProgrammingError(std::current_exception())) throw;
        }
        if (!alive || _disposed) co_return;
        if (_state == EmbeddedVpnState::connected) {
            // Shows the text now, because the connect inside the restart clears it.
            _notify();
            const bool restarted = co_await _restartTunnel();
            if (!alive || _disposed) co_return;
            // The restart clears the text; the user still has to learn why
            // the tunnel now runs on another node.
            if (restarted && !_errorMessage) {
                _errorMessage = kSelectedNodeGoneMessage;
                _notify();
            }
            // The restart has already used the new list; going on could restart the tunnel a
            // second time.
            co_return;
        }
    }
    // A choice given up while disconnected is a visible change too.
    if (keysChanged || (hadSelectedNode && !_selectedNode) || manualChoiceGone) _notify();
    if (_state == EmbeddedVpnState::connected && configurationChanged) co_await _restartTunnel();
}

// Returns true only when the new tunnel is connected. A destroyed controller, an unfinished
// teardown, a later operation or a failed connect gives false.
QCoro::Task<bool> EmbeddedVpnController::_restartTunnel() {
    const QPointer<EmbeddedVpnController> alive(this);
    const auto teardown = std::make_shared<EmbeddedVpnStateCompleter>();
    // Set before the disconnect is sent, so that it is in place if the session ends while the
    // request is still pending.
    _teardownCompleter = teardown;
    co_await disconnect(true);
    if (!alive) co_return false;
    // Read after the disconnect, which raises the counter itself. If that left 6 and the user
    // disconnects during the wait, it becomes 7 and the tunnel is not brought up again.
    const std::uint64_t generation = _generation;
    // The native side accepts a new connect only once the old session has
    // ended, which it reports after the disconnect request returned.
    const bool gone = co_await _waitForTeardown(teardown);
    if (!gone || _generation != generation) co_return false;
    co_return co_await connect();
}

// Copies the pinned node afresh from the current list, so its link is up to date. The selection
// stays empty in automatic mode or when no node has the pinned code; the first match wins.
void EmbeddedVpnController::_restoreManualSelectionFromAvailableNodes() {
    _selectedNode.reset();
    if (_selectionMode != VpnServerSelectionMode::manual) return;
    for (const EmbeddedVpnNodeOption& node : std::as_const(_nodes)) {
        if (node.node().code() == _selectedNodeCode) {
            _selectedNode = node;
            return;
        }
    }
}

QCoro::Task<void> EmbeddedVpnController::shutdownSession() {
    ++_generation;
    // Must be worked out before the resets below. The selection mode and pinned code are kept, so
    // a later list can restore the manual choice.
    const bool visible = _selectedNode || _errorMessage || !_nodes.isEmpty();
    _selectedNode.reset();
    _errorMessage.reset();
    _nodes.clear();
    _nodeIndexByKey.clear();
    _runtimeSnapshot = VpnRuntimeSnapshot();
    _latenciesMeasured = false;
    if (visible) _notify();
    co_await disconnect(true);
}

void EmbeddedVpnController::setApplicationRouting(bool enabled, VpnApplicationRoutingMode mode,
                                                  const QSet<QString>& packageIds) {
    // Filtering comes before the comparison, so a call that differs only by invalid ids counts as
    // unchanged and notifies nobody.
    QSet<QString> accepted;
    for (const QString& id : packageIds) {
        if (isValidAndroidPackageId(id)) accepted.insert(id);
    }
    if (enabled == _applicationRoutingEnabled && mode == _applicationRoutingMode && accepted == _applicationPackageIds) {
        return;
    }
    _applicationRoutingEnabled = enabled;
    _applicationRoutingMode = mode;
    _applicationPackageIds = std::move(accepted);
    _notify();
}

// Neither notifies nor restarts; the value is read when the next connect builds its configuration.
void EmbeddedVpnController::setRulesRouting(bool value) {
    _rulesRouting = value;
}
