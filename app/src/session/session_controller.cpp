// Construction, start, sign-in, registration, sign-out and the small
// synchronous steps of the session controller.
#include "session_controller.h"

#include "session_controller_support.h"

#include <QCoroTimer>

using session_controller_detail::FirstFailure;
using session_controller_detail::isProgrammingError;
using session_controller_detail::settle;

namespace {

template <typename Record>
QVariantList variantList(const QList<Record>& records) {
    QVariantList list;
    list.reserve(records.size());
    for (const Record& record : records) list.append(QVariant::fromValue(record));
    return list;
}

// Shown when the secure storage fails at start: the only thing besides the
// service that initialize() depends on.
QString storageMessage() { return apiErrorMessage(QStringLiteral("local_storage_error")); }

// Shown when sign-in, registration or a verification mail fails for a reason
// other than the service's answer (metadata or storage trouble).
QString clientSetupMessage() { return apiErrorMessage(QStringLiteral("client_setup_error")); }

}  // namespace

const QString SessionController::kTrialDeviceLabel = QStringLiteral("Этот Android-телефон");

SessionControllerClock SessionControllerClock::system() {
    return SessionControllerClock{
        [](std::chrono::milliseconds duration) -> QCoro::Task<void> { co_await QCoro::sleepFor(duration); },
        [] { return QDateTime::currentDateTime(); }};
}

SessionController::SessionController(quorix::toolkit::BinaryMessenger& messenger, QObject* parent)
    : SessionController(_defaultApi(messenger), SessionControllerClock::system(), parent) {}

SessionController::SessionController(std::unique_ptr<ApiClient> api, SessionControllerClock clock, QObject* parent)
    : QObject(parent), _api(std::move(api)), _clock(std::move(clock)) {}

SessionController::~SessionController() = default;

std::unique_ptr<ApiClient> SessionController::_defaultApi(quorix::toolkit::BinaryMessenger& messenger) {
    return std::make_unique<ApiClient>(messenger);
}

QVariantList SessionController::tariffsVariant() const { return variantList(_tariffs); }
QVariantList SessionController::devicesVariant() const { return variantList(_devices); }
QVariantList SessionController::profilesVariant() const { return variantList(_profiles); }
QVariantList SessionController::paymentsVariant() const { return variantList(_payments); }
QVariantList SessionController::mobileSessionsVariant() const { return variantList(_mobileSessions); }

QCoro::Task<void> SessionController::initialize() {
    std::exception_ptr passOn;
    try {
        co_await _api->initialize();
        if (_api->hasSession()) {
            _user = co_await _api->getMe();
            co_await reload();
        }
    } catch (const ApiException& error) {
        // A stored session that cannot be used now (refused, service out of
        // reach) leads to the sign-in screen with the reason.
        _user.reset();
        _errorMessage = error.userMessage();
    } catch (...) {
        if (isProgrammingError(std::current_exception())) {
            passOn = std::current_exception();
        } else {
            _user.reset();
            _errorMessage = storageMessage();
        }
    }
    // Whatever happened, the loading view must give way to a screen.
    _isInitialized = true;
    Q_EMIT changed();
    if (passOn) std::rethrow_exception(passOn);
}

QCoro::Task<void> SessionController::reload() {
    const std::uint64_t session = _session;
    _isBusy = true;
    _errorMessage.reset();
    Q_EMIT changed();

    std::exception_ptr passOn;
    try {
        // All five at once; nothing is stored unless all five arrived, so the
        // screens never mix fresh and stale parts of the account.
        auto failures = std::make_shared<FirstFailure>();
        auto userTask = settle(_api->getMe(), failures);
        auto statusTask = settle(_api->getServiceStatus(), failures);
        auto tariffsTask = settle(_api->getTariffs(), failures);
        auto overviewTask = settle(_api->getDevicesOverview(), failures);
        auto profilesTask = settle(_api->getProfiles(), failures);
        std::optional<AccountUser> user = co_await std::move(userTask);
        std::optional<ServiceStatus> status = co_await std::move(statusTask);
        std::optional<QList<TariffSummary>> tariffs = co_await std::move(tariffsTask);
        std::optional<VpnDevicesOverview> overview = co_await std::move(overviewTask);
        std::optional<QList<VpnProfileSummary>> profiles = co_await std::move(profilesTask);
        failures->rethrow();

        if (_isCurrent(session)) {
            _user = std::move(user);
            _serviceStatus = std::move(status);
            _tariffs = std::move(*tariffs);
            const bool offerTrial = overview->trialAvailable() && !overview->hasPaidVizidu();
            _storeDevicesOverview(std::move(*overview));
            _profiles = std::move(*profiles);
            // Only raised here; completing the onboarding is what lowers it.
            if (offerTrial) _needsOnboarding = true;

            co_await _reloadCurrentVpnDeviceData();
        }
    } catch (const ApiException& error) {
        if (_isCurrent(session)) {
            _errorMessage = error.userMessage();
            // The account is gone; the other fields keep their values until
            // a sign-in replaces them.
            if (error.endsSession()) {
                _user.reset();
                _newLocalSession();
            }
        }
    } catch (...) {
        passOn = std::current_exception();
    }
    // After a sign-out the flag is no longer this reload's to lower: it may
    // stand for the next account's work by now.
    if (_isCurrent(session)) _isBusy = false;
    Q_EMIT changed();
    if (passOn) std::rethrow_exception(passOn);
}

QCoro::Task<bool> SessionController::login(QString email, QString password) {
    // Not guarded: a second sign-in while one runs is allowed, the later wins.
    std::uint64_t session = _session;
    _isBusy = true;
    _errorMessage.reset();
    Q_EMIT changed();

    bool succeeded = false;
    std::exception_ptr passOn;
    try {
        AccountUser user = co_await _api->login(std::move(email), std::move(password));
        _newLocalSession();
        session = _session;
        _user = std::move(user);
        // Signing in from the verification step means a new account: show it
        // the onboarding.
        _needsOnboarding = _pendingVerificationEmail.has_value();
        _pendingVerificationEmail.reset();
        // Its failures land in errorMessage; the sign-in itself has succeeded.
        co_await reload();
        succeeded = true;
    } catch (const ApiException& error) {
        // A failure that arrives after another sign-in has succeeded is no
        // longer news to anyone.
        if (_isCurrent(session)) _errorMessage = error.userMessage();
    } catch (...) {
        if (isProgrammingError(std::current_exception())) {
            passOn = std::current_exception();
        } else if (_isCurrent(session)) {
            _errorMessage = clientSetupMessage();
        }
    }
    if (_isCurrent(session)) _isBusy = false;
    Q_EMIT changed();
    if (passOn) std::rethrow_exception(passOn);
    co_return succeeded;
}

QCoro::Task<bool> SessionController::registerAccount(QString email, QString password) {
    std::uint64_t session = _session;
    _isBusy = true;
    _errorMessage.reset();
    Q_EMIT changed();

    bool succeeded = false;
    std::exception_ptr passOn;
    try {
        const RegistrationResult result = co_await _api->registerAccount(std::move(email), std::move(password));
        if (result.user) {
            _newLocalSession();
            session = _session;
        }
        _pendingVerificationEmail =
            result.verificationRequired ? std::optional<QString>(result.email) : std::optional<QString>();
        _user = result.user;
        _needsOnboarding = _user.has_value();
        if (_user) co_await reload();
        succeeded = true;
    } catch (const ApiException& error) {
        if (_isCurrent(session)) _errorMessage = error.userMessage();
    } catch (...) {
        if (isProgrammingError(std::current_exception())) {
            passOn = std::current_exception();
        } else if (_isCurrent(session)) {
            _errorMessage = clientSetupMessage();
        }
    }
    if (_isCurrent(session)) _isBusy = false;
    Q_EMIT changed();
    if (passOn) std::rethrow_exception(passOn);
    co_return succeeded;
}

QCoro::Task<bool> SessionController::resendVerificationEmail() {
    if (_isBusy || !_pendingVerificationEmail) co_return false;
    _isBusy = true;
    _errorMessage.reset();
    Q_EMIT changed();

    bool succeeded = false;
    std::exception_ptr passOn;
    try {
        co_await _api->requestEmailVerification(*_pendingVerificationEmail);
        succeeded = true;
    } catch (const ApiException& error) {
        _errorMessage = error.userMessage();
    } catch (...) {
        if (isProgrammingError(std::current_exception())) {
            passOn = std::current_exception();
        } else {
            _errorMessage = clientSetupMessage();
        }
    }
    _isBusy = false;
    Q_EMIT changed();
    if (passOn) std::rethrow_exception(passOn);
    co_return succeeded;
}

void SessionController::returnToLogin() {
    _pendingVerificationEmail.reset();
    _errorMessage.reset();
    Q_EMIT changed();
}

void SessionController::handleVerifiedAppLink(const QString& /*link*/) {
    _pendingVerificationEmail.reset();
    _showEmailVerifiedNotice = true;
    _errorMessage.reset();
    Q_EMIT changed();
}

void SessionController::clearEmailVerifiedNotice() {
    _showEmailVerifiedNotice = false;
    Q_EMIT changed();
}

void SessionController::completeOnboarding() {
    _needsOnboarding = false;
    Q_EMIT changed();
}

void SessionController::consumeSubscriptionsRequest() { _subscriptionsRequested = false; }

QCoro::Task<void> SessionController::logout() {
    _isBusy = true;
    Q_EMIT changed();

    std::exception_ptr passOn;
    try {
        // The client ends the session locally in every case.
        co_await _api->logout();
    } catch (...) {
        passOn = std::current_exception();
    }
    _clearLocalState();
    _isBusy = false;
    Q_EMIT changed();
    if (passOn) std::rethrow_exception(passOn);
}

void SessionController::_newLocalSession() {
    ++_session;
    _isBusy = false;
    _isLoadingProfiles = false;
    _isMutatingDevice = false;
    _isLoadingPayments = false;
    _isCreatingPayment = false;
    _isLoadingSessions = false;
    _isMutatingSessions = false;
    _isLoadingCurrentVpnDevice = false;
    _isBindingCurrentVpnDevice = false;
    _isActivatingTrial = false;
}

void SessionController::_clearLocalState() {
    _newLocalSession();
    _user.reset();
    _pendingVerificationEmail.reset();
    _needsOnboarding = false;
    _showEmailVerifiedNotice = false;
    _isActivatingTrial = false;
    _subscriptionsRequested = false;
    _trialMessage.reset();
    _serviceStatus.reset();
    _tariffs.clear();
    _devices.clear();
    _profiles.clear();
    _payments.clear();
    _mobileSessions.clear();
    _devicesOverview.reset();
    _currentVpnDevice.reset();
    _profilesError.reset();
    _devicesMessage.reset();
    _paymentsError.reset();
    _sessionsError.reset();
    _currentVpnDeviceError.reset();
    _currentVpnDeviceUpdatedAt.reset();
    _currentVpnDeviceRevision.reset();
    _serversRefreshMessage.reset();
}

void SessionController::_handleScopedError(const ApiException& error, std::optional<QString>& messageField) {
    messageField = error.userMessage();
    // Signed out: the sign-in screen, without a message left over on a page
    // that is no longer shown.
    if (error.endsSession()) _clearLocalState();
}

void SessionController::_storeDevicesOverview(VpnDevicesOverview overview) {
    _devices = overview.devices();
    _devicesOverview = std::move(overview);
}
