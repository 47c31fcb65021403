// The session controller's payment and mobile-session families.
#include "session_controller.h"

QCoro::Task<void> SessionController::loadPayments() {
    if (_isLoadingPayments) co_return;
    const std::uint64_t session = _session;
    _isLoadingPayments = true;
    _paymentsError.reset();
    Q_EMIT changed();

    std::exception_ptr passOn;
    try {
        QList<PaymentSummary> payments = co_await _api->getPayments();
        if (_isCurrent(session)) _payments = std::move(payments);
    } catch (const ApiException& error) {
        if (_isCurrent(session)) _handleScopedError(error, _paymentsError);
    } catch (...) {
        passOn = std::current_exception();
    }
    if (_isCurrent(session)) _isLoadingPayments = false;
    Q_EMIT changed();
    if (passOn) std::rethrow_exception(passOn);
}

QCoro::Task<std::optional<PaymentSummary>> SessionController::loadPayment(QString id) {
    // Polled by the payment page while the provider's page is open: no flag,
    // and no notification unless it fails.
    const std::uint64_t session = _session;
    std::optional<ApiException> failure;
    try {
        PaymentSummary payment = co_await _api->getPayment(std::move(id));
        if (_isCurrent(session)) co_return std::optional<PaymentSummary>(std::move(payment));
    } catch (const ApiException& error) {
        failure = error;
    }
    if (!failure || !_isCurrent(session)) co_return std::nullopt;
    _handleScopedError(*failure, _paymentsError);
    Q_EMIT changed();
    co_return std::nullopt;
}

QCoro::Task<std::optional<PaymentCheckout>> SessionController::createPayment(PaymentCreateRequest request) {
    if (_isCreatingPayment) co_return std::nullopt;
    const std::uint64_t session = _session;
    _isCreatingPayment = true;
    _paymentsError.reset();
    Q_EMIT changed();

    std::optional<PaymentCheckout> checkout;
    std::exception_ptr passOn;
    try {
        PaymentCheckout created = co_await _api->createPayment(std::move(request));
        // Not offered to whoever is signed in after a sign-out meanwhile.
        if (_isCurrent(session)) {
            checkout = std::move(created);
            // The new payment belongs in the list; its own failures land in
            // paymentsError without taking the checkout away.
            co_await loadPayments();
        }
    } catch (const ApiException& error) {
        if (_isCurrent(session)) _handleScopedError(error, _paymentsError);
    } catch (...) {
        passOn = std::current_exception();
    }
    if (_isCurrent(session)) _isCreatingPayment = false;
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
    const std::uint64_t session = _session;
    _isLoadingSessions = true;
    _sessionsError.reset();
    Q_EMIT changed();

    std::exception_ptr passOn;
    try {
        QList<MobileSessionSummary> sessions = co_await _api->getMobileSessions();
        if (_isCurrent(session)) _mobileSessions = std::move(sessions);
    } catch (const ApiException& error) {
        if (_isCurrent(session)) _handleScopedError(error, _sessionsError);
    } catch (...) {
        passOn = std::current_exception();
    }
    if (_isCurrent(session)) _isLoadingSessions = false;
    Q_EMIT changed();
    if (passOn) std::rethrow_exception(passOn);
}

QCoro::Task<bool> SessionController::_mutateSessions(std::function<QCoro::Task<void>()> action) {
    const std::uint64_t session = _session;
    co_await action();
    if (!_isCurrent(session)) co_return false;
    // The list is fetched again after every change, so it shows what the
    // service now holds rather than a guess.
    QList<MobileSessionSummary> sessions = co_await _api->getMobileSessions();
    if (!_isCurrent(session)) co_return false;
    _mobileSessions = std::move(sessions);
    co_return true;
}

QCoro::Task<bool> SessionController::_runSessionsMutation(std::function<QCoro::Task<bool>()> action,
                                                          bool clearMessage) {
    if (_isMutatingSessions) co_return false;
    const std::uint64_t session = _session;
    _isMutatingSessions = true;
    if (clearMessage) _sessionsError.reset();
    Q_EMIT changed();

    bool succeeded = false;
    std::exception_ptr passOn;
    try {
        succeeded = co_await action();
    } catch (const ApiException& error) {
        if (_isCurrent(session)) _handleScopedError(error, _sessionsError);
    } catch (...) {
        passOn = std::current_exception();
    }
    if (_isCurrent(session)) _isMutatingSessions = false;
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
        [this]() -> QCoro::Task<bool> {
            const std::uint64_t session = _session;
            co_await _api->logoutAllSessions();
            // Ended or replaced meanwhile: the account on the screen now is
            // not the one that signed out everywhere.
            if (!_isCurrent(session)) co_return false;
            // This session ended too: back to the sign-in screen.
            _clearLocalState();
            co_return true;
        },
        false);
}
