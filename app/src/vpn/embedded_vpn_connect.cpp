// Bringing the tunnel up and down.
#include "embedded_vpn.h"

#include "embedded_vpn_config.h"
#include "embedded_vpn_state_completer.h"
#include "programming_error.h"

#include <QPointer>

namespace {

// Sends connect and disconnect requests to the platform object and turns their results into a
// state and a user-facing text. A connect gathers the node links, builds a configuration, sends
// the request and then waits for the state that settles it; a disconnect sends its request and, if
// the state has not moved on by then, asks the native side for it. Both raise _generation, so a
// connect that resumes after a suspension can tell that a later call has taken over. After a
// co_await the controller may be gone, so its members are touched only once the alive pointer has
// been checked.
const QString kNoLocationMessage = QStringLiteral("Не удалось выбрать доступную локацию. Проверьте интернет и повторите.");
const QString kNoProfilesMessage = QStringLiteral("Нет доступных профилей для подключения.");
const QString kStartFailedMessage = QStringLiteral("Не удалось запустить VPN. Попробуйте ещё раз.");
const QString kTimedOutMessage = QStringLiteral("VPN не ответил вовремя. Попробуйте ещё раз.");
const QString kDisconnectFailedMessage = QStringLiteral("Не удалось отключить VPN. Попробуйте ещё раз.");

// Connected counts as busy too, so a connect on a running tunnel changes nothing; from error or
// disconnected a new attempt may start.
bool isBusyState(EmbeddedVpnState state) {
    return state == EmbeddedVpnState::connecting || state == EmbeddedVpnState::permissionRequired ||
           state == EmbeddedVpnState::disconnecting || state == EmbeddedVpnState::connected;
}

// Rethrows the stored exception to learn its type. failure must not be null, since rethrowing a
// null exception_ptr is undefined.
bool ranOutOfTime(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const TimeLimitExceeded&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The text for a failure of building, requesting or waiting.
QString connectFailureMessage(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const EmbeddedVpnConfigException& error) {
        return error.message();
    } catch (const quorix::toolkit::PlatformException& error) {
        // The platform error is reduced to its code; its own message text is not passed on.
        return EmbeddedVpnController::_safePlatformMessage(QString::fromStdString(error.code()));
    } catch (const TimeLimitExceeded&) {
        return kTimedOutMessage;
    } catch (...) {
        return kStartFailedMessage;
    }
}

}  // namespace

// Looks the code up in a table built on the first call. An unlisted code gets the general start
// failure text, so a raw code is not shown.
QString EmbeddedVpnController::_safePlatformMessage(const QString& code) {
    static const QHash<QString, QString> texts{
        {QStringLiteral("permission_denied"), QStringLiteral("Разрешение VPN не предоставлено.")},
        {QStringLiteral("invalid_config"), QStringLiteral("Профиль подключения не поддерживается.")},
        {QStringLiteral("runtime_missing"), QStringLiteral("Компоненты VPN не найдены. Переустановите приложение.")},
        {QStringLiteral("runtime_exited"), QStringLiteral("VPN завершился до подключения. Попробуйте ещё раз.")},
        {QStringLiteral("runtime_io_error"), QStringLiteral("Windows не смогла запустить VPN. Попробуйте ещё раз.")},
        {QStringLiteral("helper_start_failed"), QStringLiteral("Windows не смогла запустить VPN. Попробуйте ещё раз.")},
        {QStringLiteral("operation_in_progress"), QStringLiteral("Предыдущая операция VPN ещё выполняется.")},
    };
    return texts.value(code, kStartFailedMessage);
}

// Folds failed, declined and superseded into false; _connect keeps them apart.
QCoro::Task<bool> EmbeddedVpnController::connect() {
    const ConnectOutcome outcome = co_await _connect();
    co_return outcome == ConnectOutcome::connected;
}

QCoro::Task<EmbeddedVpnController::ConnectOutcome> EmbeddedVpnController::_connect() {
    // Nothing suspends between this test and the switch to connecting, so a second call finds a
    // busy state and returns before it raises the generation.
    if (_isMeasuringPings || isBusyState(_state)) co_return ConnectOutcome::superseded;
    // Marks this attempt. If it gets 5 and a disconnect then raises the counter to 6, the
    // comparisons below see 6 != 5 and the attempt ends as superseded.
    const std::uint64_t generation = ++_generation;
    _errorMessage.reset();
    _applyState(EmbeddedVpnState::connecting);

    if (_nodes.isEmpty()) {
        _errorMessage = kNoLocationMessage;
        _applyState(EmbeddedVpnState::error);
        co_return ConnectOutcome::failed;
    }
    QStringList links;
    for (const EmbeddedVpnNodeOption& candidate : std::as_const(_nodes)) {
        const QString link = candidate.node().uri().value_or(QString()).trimmed();
        if (!link.isEmpty()) links.append(link);
    }
    // Nodes exist here, but each link was absent or blank, hence a different text from the
    // empty-list case.
    if (links.isEmpty()) {
        _errorMessage = kNoProfilesMessage;
        _applyState(EmbeddedVpnState::error);
        co_return ConnectOutcome::failed;
    }

    // Stored in the member before the request goes out, so that it is in place while the request
    // is pending. The local shared pointer keeps it alive for the wait below even if the member is
    // replaced or reset.
    const auto completer = std::make_shared<EmbeddedVpnStateCompleter>();
    _connectCompleter = completer;
    _connectCompleterArmed = false;
    std::optional<int> manualIndex;
    if (_selectionMode == VpnServerSelectionMode::manual) {
        manualIndex = -1;
        for (qsizetype index = 0; index < _nodes.size(); ++index) {
            if (_nodes[index].node().code() == _selectedNodeCode) {
                manualIndex = static_cast<int>(index);
                break;
            }
        }
    }

    // Becomes null when the controller is destroyed while this coroutine is suspended. The local
    // copy of the platform pointer avoids reading a member of a destroyed controller.
    const QPointer<EmbeddedVpnController> alive(this);
    const auto platform = _platform;
    // Clears the member only while it still holds this attempt's completer, so a newer attempt
    // keeps its own. It reads members, so call it only after alive was checked.
    const auto dropCompleter = [this, &completer] {
        if (_connectCompleter == completer) _connectCompleter.reset();
    };
    // The error is kept and handled after the try block because co_await is not allowed inside a
    // catch handler, and the timeout path has to await a disconnect.
    std::exception_ptr failure;
    std::optional<EmbeddedVpnState> outcome;
    bool declined = false;
    try {
        std::string config = buildEmbeddedVpnMultiNodeConfig(links, _applicationPackageIds,
                                                              _applicationRoutingEnabled, _applicationRoutingMode,
                                                              _directDomainSuffixes, _rulesRouting, manualIndex);
        co_await platform->connect(std::move(config));
        if (!alive) co_return ConnectOutcome::superseded;
        if (_generation != generation) {
            dropCompleter();
            co_return ConnectOutcome::superseded;
        }
        if (_connectCompleter == completer) _connectCompleterArmed = true;
        // The state may have settled while the request was still pending. Waiting then would be
        // for something that has already happened, so a state of connected or error is taken as
        // the outcome at once.
        if (_state == EmbeddedVpnState::connected || _state == EmbeddedVpnState::error) {
            outcome = _state;
        } else {
            outcome = co_await completer->waitWithin(_options.connectLimit);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) co_return ConnectOutcome::superseded;

    QString message;
    if (failure) {
        // A programming error is passed to the caller instead of being shown as a connection
        // failure.
        if (isProgrammingError(failure)) {
            dropCompleter();
            std::rethrow_exception(failure);
        }
        message = connectFailureMessage(failure);
        _errorMessage = message;
        if (ranOutOfTime(failure)) {
            // The native side may still be starting: ask it to stop.
            try {
                co_await platform->disconnect();
            } catch (...) {
                // The attempt has already failed by timeout, so an ordinary error from this stop
                // request changes nothing and is dropped.
                if (isProgrammingError(std::current_exception())) throw;
            }
            if (!alive) co_return ConnectOutcome::superseded;
        }
    } else {
        // Even a connected outcome is not reported once a later call has raised the generation.
        if (_generation != generation) {
            dropCompleter();
            co_return ConnectOutcome::superseded;
        }
        if (outcome == EmbeddedVpnState::connected) {
            dropCompleter();
            co_return ConnectOutcome::connected;
        }
        // The native side ends a start in "disconnected" only when the
        // elevation prompt was refused; every failure is "error".
        declined = outcome == EmbeddedVpnState::disconnected;
        message = kStartFailedMessage;
        _errorMessage = message;
    }

    dropCompleter();
    // Checked again because the stop request after a timeout suspends too; only the current
    // attempt may set the error state.
    if (_generation == generation) {
        // A state event while we waited may have cleared the text.
        _errorMessage = message;
        _applyState(EmbeddedVpnState::error);
        // Both results leave the controller in the error state. A refused prompt (outcome
        // disconnected) differs only in the returned value.
        co_return declined ? ConnectOutcome::declined : ConnectOutcome::failed;
    }
    co_return ConnectOutcome::superseded;
}

QCoro::Task<void> EmbeddedVpnController::disconnect(bool force) {
    // The user's (or sign-out's) disconnect: a dropped tunnel stays down.
    cancelReconnect();
    co_await _disconnect(force);
}

// Does the teardown without cancelling a pending reconnect, which disconnect() does first. The
// generation is raised before the early returns, so a connect in flight is superseded even when no
// request is sent. Without force only a connected tunnel is taken down; with force, connecting,
// permissionRequired and error lead to a request as well.
QCoro::Task<void> EmbeddedVpnController::_disconnect(bool force) {
    ++_generation;
    if (_state == EmbeddedVpnState::disconnected || _state == EmbeddedVpnState::unsupported ||
        _state == EmbeddedVpnState::disconnecting) {
        co_return;
    }
    if (!force && _state != EmbeddedVpnState::connected) co_return;

    _errorMessage.reset();
    _applyState(EmbeddedVpnState::disconnecting);
    const QPointer<EmbeddedVpnController> alive(this);
    const auto platform = _platform;
    bool failed = false;
    try {
        co_await platform->disconnect();
    } catch (...) {
        if (isProgrammingError(std::current_exception())) throw;
        // Only a flag is set here, because the members may not be touched until alive has been
        // checked below.
        failed = true;
    }
    if (!alive || _disposed) co_return;
    if (failed) {
        _errorMessage = kDisconnectFailedMessage;
        _applyState(EmbeddedVpnState::error);
        co_return;
    }
    // An event that arrived during the request may already have moved the state on; then nothing
    // is left to do.
    if (_state != EmbeddedVpnState::disconnecting) co_return;
    // The native side reports the end of its session as an event. When it
    // had no session (our own error, a connect that never reached it) no
    // event comes, and we would wait in "disconnecting" for ever.
    const std::uint64_t events = _nativeStateEvents;
    const std::optional<EmbeddedVpnState> nativeState = co_await _readNativeState(platform);
    // A changed counter means the state was reported during the read. If it went from 7 to 8, the
    // reply may be older than that report and is ignored.
    if (!alive || _disposed || _nativeStateEvents != events) co_return;
    // An empty result or another state leaves the controller in disconnecting.
    if (_state == EmbeddedVpnState::disconnecting && nativeState == EmbeddedVpnState::disconnected) {
        _applyState(EmbeddedVpnState::disconnected);
    }
}
