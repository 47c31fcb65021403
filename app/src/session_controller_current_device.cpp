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
    std::optional<ApiException> failure;
    try {
        CurrentVpnDeviceState state = co_await _api->getCurrentVpnDevice();
        _currentVpnDeviceRevision = state.revision();
        _currentVpnDeviceUpdatedAt = state.updatedAt() ? state.updatedAt() : std::optional(_clock.now());
        _currentVpnDevice = std::move(state);
        _currentVpnDeviceError.reset();
    } catch (const ApiException& error) {
        failure = error;
    }
    if (!failure) co_return;
    _currentVpnDeviceError = failure->userMessage();
    // Signed out: the device data must not outlive the account. Any other
    // failure keeps the last known device, so a running tunnel keeps its nodes.
    if (failure->statusCode() == 401) {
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
    _isLoadingCurrentVpnDevice = true;
    _currentVpnDeviceError.reset();
    Q_EMIT changed();

    bool signedOut = false;
    std::exception_ptr passOn;
    try {
        co_await _reloadCurrentVpnDeviceData();
    } catch (const ApiException& error) {
        _handleScopedError(error, _currentVpnDeviceError);
        signedOut = true;
    } catch (...) {
        passOn = std::current_exception();
    }
    _isLoadingCurrentVpnDevice = false;
    Q_EMIT changed();
    if (passOn) std::rethrow_exception(passOn);
    // Failures other than a 401 end inside the fetch and leave their text.
    co_return !signedOut && !_currentVpnDeviceError;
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
    _isBindingCurrentVpnDevice = true;
    _currentVpnDeviceError.reset();
    Q_EMIT changed();

    bool succeeded = false;
    std::exception_ptr passOn;
    try {
        // The revision and time stay those of the last full fetch.
        _currentVpnDevice = co_await _api->bindCurrentVpnDevice(std::move(vpnDeviceId));
        succeeded = true;
    } catch (const ApiException& error) {
        _handleScopedError(error, _currentVpnDeviceError);
    } catch (...) {
        passOn = std::current_exception();
    }
    _isBindingCurrentVpnDevice = false;
    Q_EMIT changed();
    if (passOn) std::rethrow_exception(passOn);
    co_return succeeded;
}
