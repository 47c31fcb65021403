// The session controller's view of this computer's VPN device: fetching it,
// binding a device to this installation, and the server list refresh with
// its summary.
#include "session_controller.h"

#include "session_controller_servers.h"

namespace {

QList<CurrentVpnNode> nodesOf(const std::optional<CurrentVpnDeviceState>& state) {
    if (!state || !state->device()) return {};
    return state->device()->nodes();
}

}  // namespace

QCoro::Task<void> SessionController::_reloadCurrentVpnDeviceData() {
    if (!_api->supportsCurrentVpnDevice()) {
        _currentVpnDevice.reset();
        _currentVpnDeviceError.reset();
        co_return;
    }
    const std::uint64_t session = _session;
    std::optional<ApiException> failure;
    try {
        CurrentVpnDeviceState state = co_await _api->getCurrentVpnDevice();
        if (!_isCurrent(session)) co_return;
        _currentVpnDeviceRevision = state.revision();
        _currentVpnDeviceUpdatedAt = state.updatedAt() ? state.updatedAt() : std::optional(_clock.now());
        _currentVpnDevice = std::move(state);
        _currentVpnDeviceError.reset();
    } catch (const ApiException& error) {
        failure = error;
    }
    if (!failure || !_isCurrent(session)) co_return;
    _currentVpnDeviceError = failure->userMessage();
    // Signed out: the device data must not outlive the account. Any other
    // failure keeps the last known device, so a running tunnel keeps its nodes.
    if (failure->endsSession()) {
        _currentVpnDevice.reset();
        throw *failure;
    }
}

QCoro::Task<void> SessionController::reloadCurrentVpnDevice() { co_await _reloadCurrentVpnDeviceReporting(); }

QCoro::Task<bool> SessionController::_reloadCurrentVpnDeviceReporting() {
    // A fetch overlapping a binding could bring back the state before it.
    if (_isLoadingCurrentVpnDevice || _isBindingCurrentVpnDevice) co_return false;
    if (!_api->supportsCurrentVpnDevice()) {
        _currentVpnDevice.reset();
        _currentVpnDeviceError.reset();
        Q_EMIT changed();
        co_return true;
    }
    const std::uint64_t session = _session;
    _isLoadingCurrentVpnDevice = true;
    _currentVpnDeviceError.reset();
    Q_EMIT changed();

    std::exception_ptr passOn;
    try {
        co_await _reloadCurrentVpnDeviceData();
    } catch (const ApiException& error) {
        _handleScopedError(error, _currentVpnDeviceError);
    } catch (...) {
        passOn = std::current_exception();
    }
    // After a 401 here, or a sign-out elsewhere that dropped the answer,
    // nothing fresh arrived for the account on the screen.
    const bool current = _isCurrent(session);
    if (current) _isLoadingCurrentVpnDevice = false;
    Q_EMIT changed();
    if (passOn) std::rethrow_exception(passOn);
    // Failures other than a 401 end inside the fetch and leave their text.
    co_return current && !_currentVpnDeviceError;
}

QCoro::Task<bool> SessionController::refreshServers() {
    if (_isLoadingCurrentVpnDevice || _isBindingCurrentVpnDevice) co_return false;
    const QList<CurrentVpnNode> before = nodesOf(_currentVpnDevice);
    // A 401 signs out and so empties the error text: the outcome of the fetch
    // itself, not the text, tells whether there is anything to summarise.
    if (!co_await _reloadCurrentVpnDeviceReporting()) co_return false;
    const QList<CurrentVpnNode> after = nodesOf(_currentVpnDevice);
    _serversRefreshMessage = serverListChangesSummary(compareServerLists(before, after));
    Q_EMIT changed();
    co_return true;
}

QCoro::Task<bool> SessionController::bindCurrentVpnDevice(QString vpnDeviceId) {
    if (_isBindingCurrentVpnDevice || vpnDeviceId.isEmpty()) co_return false;
    const std::uint64_t session = _session;
    _isBindingCurrentVpnDevice = true;
    _currentVpnDeviceError.reset();
    Q_EMIT changed();

    bool succeeded = false;
    std::exception_ptr passOn;
    try {
        CurrentVpnDeviceState state = co_await _api->bindCurrentVpnDevice(std::move(vpnDeviceId));
        if (_isCurrent(session)) {
            // The revision and time stay those of the last full fetch.
            _currentVpnDevice = std::move(state);
            succeeded = true;
        }
    } catch (const ApiException& error) {
        if (_isCurrent(session)) _handleScopedError(error, _currentVpnDeviceError);
    } catch (...) {
        passOn = std::current_exception();
    }
    if (_isCurrent(session)) _isBindingCurrentVpnDevice = false;
    Q_EMIT changed();
    if (passOn) std::rethrow_exception(passOn);
    co_return succeeded;
}
