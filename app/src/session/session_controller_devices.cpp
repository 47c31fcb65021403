// The session controller's device family: the devices and profiles lists,
// device changes, the QR picture and the trial activation that waits for
// its device to become usable.
#include "session_controller.h"

#include "session_controller_support.h"

#include <algorithm>

using session_controller_detail::FirstFailure;
using session_controller_detail::settle;

namespace {

// How often, and how patiently, activateTrial looks for the trial's device
// and profiles to become usable: six looks, with waits of 300 ms doubling
// after each (9.3 s in all), which covers the service's usual provisioning.
constexpr int kTrialReadinessAttempts = 6;
constexpr std::chrono::milliseconds kTrialFirstWait{300};

const QString kListNotRefreshedNotice =
    QStringLiteral("Изменение сохранено, но список не обновился. Потяните экран вниз.");
const QString kTrialStillPreparingNotice =
    QStringLiteral("Пробный доступ активирован. Профили ещё готовятся — обновите данные через минуту.");

}  // namespace

QCoro::Task<void> SessionController::_reloadDevicesAndProfiles() {
    const std::uint64_t session = _session;
    auto failures = std::make_shared<FirstFailure>();
    auto overviewTask = settle(_api->getDevicesOverview(), failures);
    auto profilesTask = settle(_api->getProfiles(), failures);
    std::optional<VpnDevicesOverview> overview = co_await std::move(overviewTask);
    std::optional<QList<VpnProfileSummary>> profiles = co_await std::move(profilesTask);
    // Neither the lists nor a failure of a session that has ended.
    if (!_isCurrent(session)) co_return;
    failures->rethrow();
    _storeDevicesOverview(std::move(*overview));
    _profiles = std::move(*profiles);
}

QCoro::Task<void> SessionController::reloadDevices() {
    // A list fetched while a change runs could show the state before it.
    if (_isBusy || _isMutatingDevice) co_return;
    const std::uint64_t session = _session;
    _isBusy = true;
    _devicesMessage.reset();
    Q_EMIT changed();

    std::exception_ptr passOn;
    try {
        co_await _reloadDevicesAndProfiles();
    } catch (const ApiException& error) {
        _handleScopedError(error, _devicesMessage);
    } catch (...) {
        passOn = std::current_exception();
    }
    if (_isCurrent(session)) _isBusy = false;
    Q_EMIT changed();
    if (passOn) std::rethrow_exception(passOn);
}

QCoro::Task<void> SessionController::reloadProfiles() {
    if (_isLoadingProfiles) co_return;
    const std::uint64_t session = _session;
    _isLoadingProfiles = true;
    _profilesError.reset();
    Q_EMIT changed();

    std::exception_ptr passOn;
    try {
        co_await _reloadDevicesAndProfiles();
    } catch (const ApiException& error) {
        // The profiles page only reports; like reload, a 401 signs out
        // without emptying the rest of the account.
        _profilesError = error.userMessage();
        if (error.endsSession()) {
            _user.reset();
            _newLocalSession();
        }
    } catch (...) {
        passOn = std::current_exception();
    }
    if (_isCurrent(session)) _isLoadingProfiles = false;
    Q_EMIT changed();
    if (passOn) std::rethrow_exception(passOn);
}

QCoro::Task<void> SessionController::_refreshAfterDeviceMutation() {
    try {
        co_await _reloadDevicesAndProfiles();
    } catch (const ApiException& error) {
        // A 401 goes on to the device operation, which signs out and reports
        // false. Any other failure must not make an accepted change look
        // refused: say so and let the operation report success.
        if (error.endsSession()) throw;
        _devicesMessage = kListNotRefreshedNotice;
    }
}

QCoro::Task<bool> SessionController::_mutateDevice(std::function<QCoro::Task<void>()> action) {
    if (_isMutatingDevice) co_return false;
    const std::uint64_t session = _session;
    _isMutatingDevice = true;
    _devicesMessage.reset();
    Q_EMIT changed();

    bool succeeded = false;
    std::exception_ptr passOn;
    try {
        co_await action();
        if (_isCurrent(session)) {
            co_await _refreshAfterDeviceMutation();
            succeeded = _isCurrent(session);
        }
    } catch (const ApiException& error) {
        if (_isCurrent(session)) {
            // No access to add a device: the home screen opens the access page.
            if (error.code() == QLatin1String("active_subscription_required")) _subscriptionsRequested = true;
            _handleScopedError(error, _devicesMessage);
        }
    } catch (...) {
        passOn = std::current_exception();
    }
    if (_isCurrent(session)) _isMutatingDevice = false;
    Q_EMIT changed();
    if (passOn) std::rethrow_exception(passOn);
    co_return succeeded;
}

// These three hand their lambda over with a plain return rather than
// "co_return co_await": GCC 12 destroys a temporary with captured values in
// a co_await operand one time too many, which corrupts the heap.
QCoro::Task<bool> SessionController::createDevice(QString label, QString platform) {
    return _mutateDevice([this, label, platform]() { return _api->createDevice(label, platform); });
}

QCoro::Task<bool> SessionController::deleteDevice(QString id) {
    return _mutateDevice([this, id]() { return _api->deleteDevice(id); });
}

QCoro::Task<bool> SessionController::updateDevicePlatform(QString id, QString platform) {
    return _mutateDevice([this, id, platform]() { return _api->updateDevicePlatform(id, platform); });
}

QCoro::Task<std::optional<QByteArray>> SessionController::loadDeviceQr(QString id) {
    // No flag and no notification unless it fails: the picture goes straight
    // to the dialog that asked for it.
    const std::uint64_t session = _session;
    std::optional<ApiException> failure;
    try {
        QByteArray picture = co_await _api->getDeviceQr(std::move(id));
        // A device of an account that has signed out meanwhile is not shown.
        if (_isCurrent(session)) co_return std::optional<QByteArray>(std::move(picture));
    } catch (const ApiException& error) {
        failure = error;
    }
    if (!failure || !_isCurrent(session)) co_return std::nullopt;
    _handleScopedError(*failure, _devicesMessage);
    Q_EMIT changed();
    co_return std::nullopt;
}

bool SessionController::_hasUsableDeviceAndProfile() const {
    const auto usable = [](const auto& record) { return record.usable(); };
    return std::any_of(_devices.begin(), _devices.end(), usable) &&
           std::any_of(_profiles.begin(), _profiles.end(), usable);
}

QCoro::Task<bool> SessionController::activateTrial() {
    if (_isActivatingTrial) co_return false;
    const std::uint64_t session = _session;
    _isActivatingTrial = true;
    _trialMessage.reset();
    Q_EMIT changed();

    bool succeeded = false;
    std::exception_ptr passOn;
    try {
        try {
            co_await _api->claimTrial(kTrialDeviceLabel);
        } catch (const ApiException& error) {
            // Claimed before (another device, an earlier attempt): the
            // access is there, so go on to wait for it.
            if (error.code() != QLatin1String("trial_already_claimed")) throw;
        }
        bool ready = false;
        // The account may sign out during the waits: then stop looking.
        for (int attempt = 0; attempt < kTrialReadinessAttempts && !ready && _isCurrent(session); ++attempt) {
            co_await _reloadDevicesAndProfiles();
            if (!_isCurrent(session)) break;
            co_await _reloadCurrentVpnDeviceData();
            ready = _hasUsableDeviceAndProfile();
            if (!ready && attempt + 1 < kTrialReadinessAttempts) co_await _clock.sleep(kTrialFirstWait * (1 << attempt));
        }
        if (_isCurrent(session)) {
            if (!ready) _trialMessage = kTrialStillPreparingNotice;
            _needsOnboarding = false;
            succeeded = true;
        }
    } catch (const ApiException& error) {
        if (_isCurrent(session)) _handleScopedError(error, _trialMessage);
    } catch (...) {
        passOn = std::current_exception();
    }
    if (_isCurrent(session)) _isActivatingTrial = false;
    Q_EMIT changed();
    if (passOn) std::rethrow_exception(passOn);
    co_return succeeded;
}
