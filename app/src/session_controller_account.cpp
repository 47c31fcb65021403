// The session controller's payment and mobile-session families.
#include "session_controller.h"

QCoro::Task<void> SessionController::loadPayments() {
    if (_isLoadingPayments) co_return;
    _isLoadingPayments = true;
    _paymentsError.reset();
    Q_EMIT changed();

    std::exception_ptr passOn;
    try {
        _payments = co_await _api->getPayments();
    } catch (const ApiException& error) {
        _handleScopedError(error, _paymentsError);
    } catch (...) {
        passOn = std::current_exception();
    }
    _isLoadingPayments = false;
    Q_EMIT changed();
    if (passOn) std::rethrow_exception(passOn);
}

QCoro::Task<std::optional<PaymentSummary>> SessionController::loadPayment(QString id) {
    // Polled by the payment page while the provider's page is open: no flag,
    // and no notification unless it fails.
    std::optional<ApiException> failure;
    try {
        co_return co_await _api->getPayment(std::move(id));
    } catch (const ApiException& error) {
        failure = error;
    }
    _handleScopedError(*failure, _paymentsError);
    Q_EMIT changed();
    co_return std::nullopt;
}

QCoro::Task<std::optional<PaymentCheckout>> SessionController::createPayment(PaymentCreateRequest request) {
    if (_isCreatingPayment) co_return std::nullopt;
    _isCreatingPayment = true;
    _paymentsError.reset();
    Q_EMIT changed();

    std::optional<PaymentCheckout> checkout;
    std::exception_ptr passOn;
    try {
        checkout = co_await _api->createPayment(std::move(request));
        // The new payment belongs in the list; its own failures land in
        // paymentsError without taking the checkout away.
        co_await loadPayments();
    } catch (const ApiException& error) {
        _handleScopedError(error, _paymentsError);
    } catch (...) {
        passOn = std::current_exception();
    }
    _isCreatingPayment = false;
    Q_EMIT changed();
    if (passOn) std::rethrow_exception(passOn);
    co_return checkout;
}

QCoro::Task<void> SessionController::loadMobileSessions() {
    if (_isLoadingSessions) co_return;
    if (!_api->supportsMobileSessions()) {
        // Only a mobile-mode session has sessions to list; asking would only
        // earn a refusal.
        _sessionsError.reset();
        _mobileSessions.clear();
        Q_EMIT changed();
        co_return;
    }
    _isLoadingSessions = true;
    _sessionsError.reset();
    Q_EMIT changed();

    std::exception_ptr passOn;
    try {
        _mobileSessions = co_await _api->getMobileSessions();
    } catch (const ApiException& error) {
        _handleScopedError(error, _sessionsError);
    } catch (...) {
        passOn = std::current_exception();
    }
    _isLoadingSessions = false;
    Q_EMIT changed();
    if (passOn) std::rethrow_exception(passOn);
}

QCoro::Task<void> SessionController::_mutateSessions(std::function<QCoro::Task<void>()> action) {
    co_await action();
    // The list is fetched again after every change, so it shows what the
    // service now holds rather than a guess.
    _mobileSessions = co_await _api->getMobileSessions();
}

QCoro::Task<bool> SessionController::_runSessionsMutation(std::function<QCoro::Task<void>()> action,
                                                          bool clearMessage) {
    if (_isMutatingSessions) co_return false;
    _isMutatingSessions = true;
    if (clearMessage) _sessionsError.reset();
    Q_EMIT changed();

    bool succeeded = false;
    std::exception_ptr passOn;
    try {
        co_await action();
        succeeded = true;
    } catch (const ApiException& error) {
        _handleScopedError(error, _sessionsError);
    } catch (...) {
        passOn = std::current_exception();
    }
    _isMutatingSessions = false;
    Q_EMIT changed();
    if (passOn) std::rethrow_exception(passOn);
    co_return succeeded;
}

// Plain returns, not "co_return co_await": GCC 12 destroys a temporary with
// captured values in a co_await operand one time too many.
QCoro::Task<bool> SessionController::logoutOtherSessions() {
    return _runSessionsMutation(
        [this]() { return _mutateSessions([this]() { return _api->logoutOtherSessions(); }); }, true);
}

QCoro::Task<bool> SessionController::revokeMobileSession(QString id) {
    return _runSessionsMutation(
        [this, id]() { return _mutateSessions([this, id]() { return _api->revokeMobileSession(id); }); }, true);
}

QCoro::Task<bool> SessionController::logoutAllSessions() {
    // The message of an earlier attempt stays until this one has an outcome.
    return _runSessionsMutation(
        [this]() -> QCoro::Task<void> {
            co_await _api->logoutAllSessions();
            // This session ended too: back to the sign-in screen.
            _clearLocalState();
        },
        false);
}
