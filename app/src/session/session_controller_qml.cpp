// The session controller's operations as QML sees them.
#include "session_controller.h"

namespace {

// Taking the task by value keeps it in this coroutine's frame while it is awaited. The picture's
// bytes are read as UTF-8 text. When loadDeviceQr yields nothing, after a failure or a sign-out
// meanwhile, the invalid QVariant reaches QML as undefined.
QCoro::Task<QVariant> qrText(QCoro::Task<std::optional<QByteArray>> load) {
    const std::optional<QByteArray> svg = co_await std::move(load);
    if (!svg) co_return QVariant();
    co_return QVariant(QString::fromUtf8(*svg));
}

// An optional record as QML sees it: the gadget, or undefined.
template <typename T>
QCoro::Task<QVariant> recordOrUndefined(QCoro::Task<std::optional<T>> load) {
    const std::optional<T> record = co_await std::move(load);
    // An absent record is not explained here: for payments the reason, if there is one, is in
    // _paymentsError.
    if (!record) co_return QVariant();
    co_return QVariant::fromValue(*record);
}

}  // namespace

// QCoro tasks start at once, so calling a wrapper already sets its operation going; the QmlTask
// only lets QML wait for the outcome.
QCoro::QmlTask SessionController::loginAsync(const QString& email, const QString& password) {
    return login(email, password);
}
QCoro::QmlTask SessionController::registerAccountAsync(const QString& email, const QString& password) {
    return registerAccount(email, password);
}
QCoro::QmlTask SessionController::resendVerificationEmailAsync() { return resendVerificationEmail(); }
QCoro::QmlTask SessionController::reloadAsync() { return reload(); }
QCoro::QmlTask SessionController::logoutAsync() { return logout(); }
// True means the trial was accepted, not that its profiles are ready: if the looks run out, the
// result is still true and _trialMessage tells the user to refresh later.
QCoro::QmlTask SessionController::activateTrialAsync() { return activateTrial(); }
QCoro::QmlTask SessionController::reloadDevicesAsync() { return reloadDevices(); }
QCoro::QmlTask SessionController::reloadProfilesAsync() { return reloadProfiles(); }
QCoro::QmlTask SessionController::createDeviceAsync(const QString& label, const QString& platform) {
    return createDevice(label, platform);
}
QCoro::QmlTask SessionController::deleteDeviceAsync(const QString& id) { return deleteDevice(id); }
QCoro::QmlTask SessionController::updateDevicePlatformAsync(const QString& id, const QString& platform) {
    return updateDevicePlatform(id, platform);
}
QCoro::QmlTask SessionController::loadDeviceQrAsync(const QString& id) { return qrText(loadDeviceQr(id)); }
QCoro::QmlTask SessionController::reloadCurrentVpnDeviceAsync() { return reloadCurrentVpnDevice(); }
// Gives false while a fetch or a binding is running and after a failed fetch; the summary text is
// set only when the result is true.
QCoro::QmlTask SessionController::refreshServersAsync() { return refreshServers(); }
QCoro::QmlTask SessionController::bindCurrentVpnDeviceAsync(const QString& vpnDeviceId) {
    return bindCurrentVpnDevice(vpnDeviceId);
}
QCoro::QmlTask SessionController::loadPaymentsAsync() { return loadPayments(); }
QCoro::QmlTask SessionController::loadPaymentAsync(const QString& id) { return recordOrUndefined(loadPayment(id)); }
// The request is put together from plain arguments and the three consents go on as given,
// unchecked here. A second call while a payment is being created resolves to undefined without
// sending anything.
QCoro::QmlTask SessionController::createPaymentAsync(const QString& tariffCode, const QString& idempotencyKey,
                                                     bool offerAccepted, bool privacyAccepted,
                                                     bool legalUseConfirmed) {
    PaymentCreateRequest request;
    request.tariffCode = tariffCode;
    request.idempotencyKey = idempotencyKey;
    request.offerAccepted = offerAccepted;
    request.privacyAccepted = privacyAccepted;
    request.legalUseConfirmed = legalUseConfirmed;
    return recordOrUndefined(createPayment(std::move(request)));
}
QCoro::QmlTask SessionController::loadMobileSessionsAsync() { return loadMobileSessions(); }
QCoro::QmlTask SessionController::logoutOtherSessionsAsync() { return logoutOtherSessions(); }
QCoro::QmlTask SessionController::logoutAllSessionsAsync() { return logoutAllSessions(); }
QCoro::QmlTask SessionController::revokeMobileSessionAsync(const QString& id) { return revokeMobileSession(id); }
