// Bringing back a tunnel that went down by itself.
#include "embedded_vpn.h"

#include "embedded_vpn_state_completer.h"

#include <QPointer>

#include <utility>

namespace {

const QString kReconnectGaveUpMessage =
    QStringLiteral("Не удалось восстановить подключение VPN. Подключитесь снова.");

// A tunnel that drops again this soon after a try brought it back is the
// same trouble: the tries go on from where they were instead of starting
// over, so a tunnel that keeps falling over is given up in the end.
constexpr auto kStableAfterRestore = std::chrono::seconds(60);

}  // namespace

void EmbeddedVpnController::cancelReconnect() {
    ++_reconnectRun;
    // A pause under way ends now, and its run sees it is over.
    if (const auto pause = std::exchange(_reconnectPause, nullptr)) pause->complete(EmbeddedVpnState::disconnected);
    _triesSinceStable = 0;
    if (_reconnectAttempt == 0) return;
    _reconnectAttempt = 0;
    _notify();
}

void EmbeddedVpnController::_onUnexpectedEnd(bool tearDownFirst) {
    const std::uint64_t run = ++_reconnectRun;
    if (!_restoredAt || _restoredAt->hasExpired()) _triesSinceStable = 0;
    _restoredAt.reset();
    const int firstAttempt = _triesSinceStable + 1;
    if (firstAttempt > reconnectAttempts()) {
        // The tries are used up by a tunnel that keeps dropping.
        _giveUpReconnect();
        return;
    }
    if (_nodes.isEmpty()) {
        // Nothing to connect to (signed out meanwhile, or no nodes left).
        _reconnectAttempt = 0;
        _triesSinceStable = 0;
        _notify();
        Q_EMIT vpnEvent(EmbeddedVpnEvent::dropped);
        return;
    }
    _reconnectAttempt = firstAttempt;
    _notify();
    Q_EMIT vpnEvent(EmbeddedVpnEvent::droppedReconnecting);
    _reconnect(run, tearDownFirst);  // started, not awaited
}

void EmbeddedVpnController::_giveUpReconnect() {
    _reconnectAttempt = 0;
    _triesSinceStable = 0;
    // The card says so in the error state, whatever the native side ended in.
    if (_state != EmbeddedVpnState::error) _applyState(EmbeddedVpnState::error);
    _errorMessage = kReconnectGaveUpMessage;
    _notify();
    Q_EMIT vpnEvent(EmbeddedVpnEvent::reconnectGaveUp);
}

QCoro::Task<void> EmbeddedVpnController::_reconnect(std::uint64_t run, bool tearDownFirst) {
    const QPointer<EmbeddedVpnController> alive(this);
    const auto stillOurs = [this, &alive, run] { return alive && !_disposed && _reconnectRun == run; };
    for (int attempt = _reconnectAttempt; attempt <= reconnectAttempts(); ++attempt) {
        if (attempt != _reconnectAttempt) {
            _reconnectAttempt = attempt;
            _notify();
        }
        _triesSinceStable = attempt;
        const auto pause = std::make_shared<EmbeddedVpnStateCompleter>();
        _reconnectPause = pause;
        try {
            co_await pause->waitWithin(_options.reconnectPauses[attempt - 1]);
        } catch (const TimeLimitExceeded&) {
            // The pause is over.
        }
        if (!alive) co_return;
        if (_reconnectPause == pause) _reconnectPause.reset();
        if (!stillOurs()) co_return;
        if (tearDownFirst) {
            // The native side still holds the session that stopped working.
            tearDownFirst = false;
            const auto teardown = std::make_shared<EmbeddedVpnStateCompleter>();
            _teardownCompleter = teardown;
            co_await _disconnect(true);
            if (!stillOurs()) co_return;
            const bool gone = co_await _waitForTeardown(teardown);
            if (!gone || !stillOurs()) co_return;
        }
        if (_state == EmbeddedVpnState::connected) {
            // Connected meanwhile by other means.
            _reconnectAttempt = 0;
            _notify();
            co_return;
        }
        const ConnectOutcome outcome = co_await _connect();
        if (!stillOurs()) co_return;
        switch (outcome) {
        case ConnectOutcome::connected:
            _reconnectAttempt = 0;
            _restoredAt = QDeadlineTimer(kStableAfterRestore);
            _notify();
            Q_EMIT vpnEvent(EmbeddedVpnEvent::restored);
            co_return;
        case ConnectOutcome::declined:
        case ConnectOutcome::superseded:
            // The user refused the system's prompt, or took over.
            _reconnectAttempt = 0;
            _triesSinceStable = 0;
            _notify();
            co_return;
        case ConnectOutcome::failed:
            break;
        }
    }
    _giveUpReconnect();
}

QCoro::Task<bool> EmbeddedVpnController::_waitForTeardown(std::shared_ptr<EmbeddedVpnStateCompleter> teardown) {
    const QPointer<EmbeddedVpnController> alive(this);
    if (_state == EmbeddedVpnState::disconnecting) {
        try {
            co_await teardown->waitWithin(_options.restartLimit);
        } catch (const TimeLimitExceeded&) {
        }
        if (!alive) co_return false;
    }
    if (_teardownCompleter == teardown) _teardownCompleter.reset();
    co_return !_disposed;
}

QCoro::Task<void> EmbeddedVpnController::checkTunnelNow() {
    if (_state != EmbeddedVpnState::connected || _disposed) co_return;
    const QPointer<EmbeddedVpnController> alive(this);
    const std::uint64_t events = _nativeStateEvents;
    const std::optional<EmbeddedVpnState> nativeState = co_await _readNativeState(_platform);
    if (!alive || _disposed || _nativeStateEvents != events || _state != EmbeddedVpnState::connected) co_return;
    if (nativeState != EmbeddedVpnState::connected) {
        // Gone while nobody looked: the state change brings it back.
        _applyState(nativeState.value_or(EmbeddedVpnState::error));
        co_return;
    }
    // The helper still holds a session; whether its runtime still works
    // only the runtime itself can say.
    const bool answered = co_await _pollRuntime();
    if (!alive || _disposed || answered || _state != EmbeddedVpnState::connected) co_return;
    _onUnexpectedEnd(true);
}
