// A state the controller waits for: completed once, by the first state
// that decides the wait (the outcome of a connect, the end of a tear-down).
#pragma once

#include "async_outcome.h"
#include "embedded_vpn_state.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <optional>

class EmbeddedVpnStateCompleter : public QObject {
    Q_OBJECT
public:
    bool isCompleted() const { return _state.has_value(); }
    // Later calls are ignored.
    void complete(EmbeddedVpnState state) {
        if (_state) return;
        _state = state;
        Q_EMIT completed();
    }
    // Throws TimeLimitExceeded when nothing decisive arrives within `limit`.
    // The caller keeps the completer alive while it waits.
    QCoro::Task<EmbeddedVpnState> waitWithin(std::chrono::milliseconds limit) {
        if (!_state) {
            co_await qCoro(this, &EmbeddedVpnStateCompleter::completed, limit);
            if (!_state) throw TimeLimitExceeded();
        }
        co_return *_state;
    }

Q_SIGNALS:
    void completed();

private:
    std::optional<EmbeddedVpnState> _state;
};
