// Live statistics, node latencies and the server choice of the running tunnel.
#include "embedded_vpn.h"

#include "embedded_vpn_config.h"

#include "programming_error.h"

#include <QPointer>

namespace {

const QString kPingsFailedMessage = QStringLiteral("Не удалось обновить задержку узлов.");
const QString kManualSwitchFailedMessage =
    QStringLiteral("Узел недоступен. Вернитесь к автоматическому выбору или выберите другой.");
const QString kAutomaticSwitchFailedMessage = QStringLiteral("Не удалось включить автоматический выбор сервера.");
const QString kSaveFailedMessage = QStringLiteral("Не удалось сохранить выбор сервера.");
// selectOutbound() gets this text unchanged, so it has to equal the tag of the automatic group in
// the running configuration.
const QString kAutomaticTag = QStringLiteral("quorix-auto");

}  // namespace

// Skips its turn while a poll is out, so timer calls don't pile up. _pollRuntime() has no such
// guard: checkTunnelNow() and a server change call it directly and may overlap a running poll.
QCoro::Task<void> EmbeddedVpnController::pollRuntimeNow() {
    if (_state != EmbeddedVpnState::connected || _pollInFlight) co_return;
    co_await _pollRuntime();
}

QCoro::Task<bool> EmbeddedVpnController::_pollRuntime() {
    _pollInFlight = true;
    // Taken before the wait, so a server switch made meanwhile shows. If a poll starts at 3 and
    // the switch raises the counter to 4, the answer may describe the old route and isn't stored.
    const std::uint64_t switchesAtStart = _outboundSwitches;
    const QPointer<EmbeddedVpnController> alive(this);
    const auto platform = _platform;
    std::optional<VpnRuntimeSnapshot> snapshot;
    try {
        snapshot = co_await platform->getRuntimeSnapshot();
    } catch (...) {
        if (isProgrammingError(std::current_exception())) {
            // The flag has to fall before the rethrow, or pollRuntimeNow() would skip every later
            // poll.
            if (alive) _pollInFlight = false;
            throw;
        }
        // The old figures stay; the next poll tries again.
    }
    if (!alive) co_return false;
    _pollInFlight = false;
    if (_disposed) co_return false;
    if (snapshot && _state == EmbeddedVpnState::connected && switchesAtStart == _outboundSwitches) {
        // Once latencies have been measured outside the tunnel they win over
        // the runtime's own URL-test figures; until then the runtime's
        // follow its tests.
        if (_latenciesMeasured) {
            // Keeps the latencies already stored and takes the rest from the new answer.
            snapshot = snapshot->copyWith(_runtimeSnapshot.nodeLatencyMs());
        }
        _runtimeSnapshot = std::move(*snapshot);
    }
    _notify();
    // Tells whether the runtime answered, not whether the answer was stored: one dropped because
    // of a switch still gives true. checkTunnelNow() depends on this, as it takes false for a
    // tunnel that stopped working.
    co_return snapshot.has_value();
}

QCoro::Task<bool> EmbeddedVpnController::refreshNodePings() {
    // Measuring needs a settled state, up or down. A refused call still clears the old error
    // message, then returns false without starting anything.
    if ((_state != EmbeddedVpnState::disconnected && _state != EmbeddedVpnState::connected) || _isMeasuringPings) {
        _errorMessage.reset();
        _notify();
        co_return false;
    }
    // Besides blocking a second measurement, this flag makes _changeServerSelection() refuse until
    // the figures are in.
    _isMeasuringPings = true;
    _errorMessage.reset();
    _notify();

    const QPointer<EmbeddedVpnController> alive(this);
    const auto platform = _platform;
    std::optional<VpnRuntimeSnapshot::LatencyMap> latencies;
    try {
        QStringList links;
        for (const EmbeddedVpnNodeOption& node : std::as_const(_nodes)) {
            const QString link = node.node().uri().value_or(QString()).trimmed();
            if (!link.isEmpty()) links.append(link);
        }
        // Built inside the try, so a configuration that can't be made ends like a failed
        // measurement, with the pings message, unless it is a programming error.
        std::string measurement = buildEmbeddedVpnMeasurementConfig(links);
        latencies = co_await platform->refreshPings(std::move(measurement));
    } catch (...) {
        if (isProgrammingError(std::current_exception())) {
            if (alive) _isMeasuringPings = false;
            throw;
        }
    }
    if (!alive) co_return false;
    _isMeasuringPings = false;
    if (latencies) {
        _runtimeSnapshot = _runtimeSnapshot.copyWith(std::move(*latencies));
        // From here on _pollRuntime() carries the stored latencies over into each new snapshot.
        _latenciesMeasured = true;
    } else {
        _errorMessage = kPingsFailedMessage;
    }
    _notify();
    co_return latencies.has_value();
}

// Tags count from one while the index counts from zero: index 0 gives "quorix-node-1". A node that
// isn't in the index has no tag, so it has no latency and can't be selected manually.
std::optional<QString> EmbeddedVpnController::_tagFor(const EmbeddedVpnNodeOption& node) const {
    const auto found = _nodeIndexByKey.constFind(node.selectionKey());
    if (found == _nodeIndexByKey.constEnd()) return std::nullopt;
    return QStringLiteral("quorix-node-") + QString::number(*found + 1);
}

std::optional<int> EmbeddedVpnController::latencyFor(const EmbeddedVpnNodeOption& node) const {
    const auto tag = _tagFor(node);
    if (!tag) return std::nullopt;
    // A tag without an entry and a tag whose entry is empty look the same to the caller: no
    // latency.
    return _runtimeSnapshot.nodeLatencyMs().value(*tag, std::nullopt);
}

QList<EmbeddedVpnNodeOption> EmbeddedVpnController::nodesSortedByPing() const {
    return sortVpnNodesByPing<EmbeddedVpnNodeOption>(
        _nodes, [this](const EmbeddedVpnNodeOption& node) { return latencyFor(node); },
        [](const EmbeddedVpnNodeOption& node) { return node.node().priority(); });
}

QCoro::Task<bool> EmbeddedVpnController::selectAutomatic() {
    return _changeServerSelection(VpnServerSelectionMode::automatic, std::nullopt);
}

QCoro::Task<bool> EmbeddedVpnController::selectManual(EmbeddedVpnNodeOption node) {
    return _changeServerSelection(VpnServerSelectionMode::manual, std::move(node));
}

// Works in a fixed order: switch the running tunnel, take over the choice in memory, then save it.
// A failed switch changes no selection, and a failed save undoes the steps before it. True means
// the choice is both in force and saved.
QCoro::Task<bool> EmbeddedVpnController::_changeServerSelection(VpnServerSelectionMode mode,
                                                                std::optional<EmbeddedVpnNodeOption> node) {
    if (_isMeasuringPings || _state == EmbeddedVpnState::connecting ||
        _state == EmbeddedVpnState::permissionRequired || _state == EmbeddedVpnState::disconnecting) {
        co_return false;
    }
    const bool manual = mode == VpnServerSelectionMode::manual;
    if (manual && !node) co_return false;

    // The old choice is kept whole, because a failed save must restore the mode, the code, the
    // node and the tunnel's route. previousTag stays empty when manual mode had no node or the
    // node has no tag now; the route is then not switched back.
    const VpnServerSelectionMode previousMode = _selectionMode;
    const std::optional<QString> previousCode = _selectedNodeCode;
    const std::optional<EmbeddedVpnNodeOption> previousNode = _selectedNode;
    std::optional<QString> previousTag;
    if (previousMode == VpnServerSelectionMode::automatic) {
        previousTag = kAutomaticTag;
    } else if (previousNode) {
        previousTag = _tagFor(*previousNode);
    }

    QString targetTag = kAutomaticTag;
    if (manual) {
        const auto tag = _tagFor(*node);
        // An unknown node is turned away before anything has changed, even the error message.
        if (!tag) co_return false;
        targetTag = *tag;
    }
    _errorMessage.reset();

    const QPointer<EmbeddedVpnController> alive(this);
    const auto platform = _platform;
    // Without a tunnel there is no route to switch, so the choice is only remembered and saved.
    if (_state == EmbeddedVpnState::connected) {
        bool switched = true;
        try {
            co_await platform->selectOutbound(targetTag);
        } catch (...) {
            if (isProgrammingError(std::current_exception())) throw;
            switched = false;
        }
        if (!alive) co_return false;
        // Raised only once the runtime has accepted the switch; polls that began earlier then drop
        // their answers.
        if (switched) ++_outboundSwitches;
        if (!switched) {
            if (manual) {
                _errorMessage = kManualSwitchFailedMessage;
            } else {
                _errorMessage = kAutomaticSwitchFailedMessage;
            }
            _notify();
            co_return false;
        }
    }

    // No conditional expressions on class values here: GCC 12 destroys the
    // temporaries of such an expression twice inside a coroutine.
    _selectionMode = mode;
    if (manual) {
        _selectedNodeCode = node->node().code();
        _selectedNode = node;
    } else {
        _selectedNodeCode.reset();
        _selectedNode.reset();
    }
    bool saved = true;
    try {
        // A local copy, because the save may still be running when the controller is destroyed.
        VezuziVpnServerSelectionStore store = _selectionStore;
        StoredVpnServerSelection selection;
        selection.mode = mode;
        selection.nodeCode = _selectedNodeCode;
        co_await store.save(std::move(selection));
    } catch (...) {
        if (isProgrammingError(std::current_exception())) throw;
        saved = false;
    }
    if (!alive) co_return false;
    if (!saved) {
        // The tunnel already uses the new route, so it is sent back to the old one first. If that
        // fails too, the error is swallowed and the caller still sees only the save message.
        if (_state == EmbeddedVpnState::connected && previousTag) {
            try {
                co_await platform->selectOutbound(*previousTag);
            } catch (...) {
                if (isProgrammingError(std::current_exception())) throw;
            }
            if (!alive) co_return false;
            // Counted whether or not the way back worked, so a poll begun before this point can't
            // store its answer.
            ++_outboundSwitches;
        }
        _selectionMode = previousMode;
        _selectedNodeCode = previousCode;
        _selectedNode = previousNode;
        _errorMessage = kSaveFailedMessage;
        _notify();
        co_return false;
    }
    _notify();
    // Read the route afresh even while a timer poll is on its way: that one
    // began before the switch and its answer will be dropped.
    if (_state == EmbeddedVpnState::connected) co_await _pollRuntime();
    // The poll's result is ignored: a missing answer doesn't undo a choice that is already in
    // force and saved.
    co_return true;
}
