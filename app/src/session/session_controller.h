// Everything the application knows about the signed-in account, in one
// observable object that every screen reads: the user, the service status,
// tariffs, devices, profiles, payments, mobile sessions and this
// installation's VPN device binding, with a busy flag and an error text for
// each family of operations. It owns the only ApiClient and never lets an
// ApiException reach its callers: each operation turns one into a Russian
// text in its family's field and a false (or empty) result.
//
// After each group of changes it emits changed() exactly once; listeners run
// synchronously, in connection order. Records are immutable values that are
// replaced whole, never edited.
#pragma once

#include "api_client.h"
#include "models.h"

#include <QByteArray>
#include <QCoroQmlTask>
#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quorix::toolkit {
class BinaryMessenger;
}

// The controller's only contact with time: waiting between trial-readiness
// checks and stamping fetched device data. Tests replace both so that they
// neither wait nor depend on the wall clock.
struct SessionControllerClock {
    std::function<QCoro::Task<void>(std::chrono::milliseconds)> sleep;
    std::function<QDateTime()> now;

    // A timer on the event loop and the local time.
    static SessionControllerClock system();
};

class SessionController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("SessionController is created once by the application's entry point.")

    // Lists of records reach QML as QVariantLists of gadgets rather than as
    // list models: each list is small (tens of rows at most) and is always
    // replaced whole, so a model's per-row signals would add nothing a
    // Repeater or ListView rebuilt on changed() does not already get.
    // Optional records and texts are an invalid QVariant (undefined in QML)
    // when absent, so a screen can tell "none" from an empty text.
    Q_PROPERTY(bool isInitialized READ isInitialized NOTIFY changed)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY changed)
    Q_PROPERTY(bool isLoadingProfiles READ isLoadingProfiles NOTIFY changed)
    Q_PROPERTY(bool isMutatingDevice READ isMutatingDevice NOTIFY changed)
    Q_PROPERTY(bool isLoadingPayments READ isLoadingPayments NOTIFY changed)
    Q_PROPERTY(bool isCreatingPayment READ isCreatingPayment NOTIFY changed)
    Q_PROPERTY(bool isLoadingSessions READ isLoadingSessions NOTIFY changed)
    Q_PROPERTY(bool isMutatingSessions READ isMutatingSessions NOTIFY changed)
    Q_PROPERTY(bool isLoadingCurrentVpnDevice READ isLoadingCurrentVpnDevice NOTIFY changed)
    Q_PROPERTY(bool isBindingCurrentVpnDevice READ isBindingCurrentVpnDevice NOTIFY changed)
    Q_PROPERTY(QVariant user READ userVariant NOTIFY changed)
    Q_PROPERTY(QVariant serviceStatus READ serviceStatusVariant NOTIFY changed)
    Q_PROPERTY(QVariantList tariffs READ tariffsVariant NOTIFY changed)
    Q_PROPERTY(QVariantList devices READ devicesVariant NOTIFY changed)
    Q_PROPERTY(QVariant devicesOverview READ devicesOverviewVariant NOTIFY changed)
    Q_PROPERTY(QVariantList profiles READ profilesVariant NOTIFY changed)
    Q_PROPERTY(QVariantList payments READ paymentsVariant NOTIFY changed)
    Q_PROPERTY(QVariantList mobileSessions READ mobileSessionsVariant NOTIFY changed)
    Q_PROPERTY(QVariant currentVpnDevice READ currentVpnDeviceVariant NOTIFY changed)
    Q_PROPERTY(QVariant errorMessage READ errorMessageVariant NOTIFY changed)
    Q_PROPERTY(QVariant pendingVerificationEmail READ pendingVerificationEmailVariant NOTIFY changed)
    Q_PROPERTY(bool needsOnboarding READ needsOnboarding NOTIFY changed)
    Q_PROPERTY(bool showEmailVerifiedNotice READ showEmailVerifiedNotice NOTIFY changed)
    Q_PROPERTY(bool isActivatingTrial READ isActivatingTrial NOTIFY changed)
    Q_PROPERTY(QVariant trialMessage READ trialMessageVariant NOTIFY changed)
    Q_PROPERTY(bool subscriptionsRequested READ subscriptionsRequested NOTIFY changed)
    Q_PROPERTY(QVariant profilesError READ profilesErrorVariant NOTIFY changed)
    Q_PROPERTY(QVariant devicesMessage READ devicesMessageVariant NOTIFY changed)
    Q_PROPERTY(QVariant paymentsError READ paymentsErrorVariant NOTIFY changed)
    Q_PROPERTY(QVariant sessionsError READ sessionsErrorVariant NOTIFY changed)
    Q_PROPERTY(QVariant currentVpnDeviceError READ currentVpnDeviceErrorVariant NOTIFY changed)
    Q_PROPERTY(QVariant currentVpnDeviceUpdatedAt READ currentVpnDeviceUpdatedAtVariant NOTIFY changed)
    Q_PROPERTY(QVariant currentVpnDeviceRevision READ currentVpnDeviceRevisionVariant NOTIFY changed)
    Q_PROPERTY(QVariant serversRefreshMessage READ serversRefreshMessageVariant NOTIFY changed)
    Q_PROPERTY(bool supportsCurrentVpnDevice READ supportsCurrentVpnDevice NOTIFY changed)
    Q_PROPERTY(bool supportsMobileSessions READ supportsMobileSessions NOTIFY changed)

public:
    // The label the service shows for the device that comes with a trial.
    static const QString kTrialDeviceLabel;

    // The application's controller: storage through the host's channel and
    // the service of this build. No request is made before initialize().
    explicit SessionController(quorix::toolkit::BinaryMessenger& messenger, QObject* parent = nullptr);
    explicit SessionController(std::unique_ptr<ApiClient> api,
                               SessionControllerClock clock = SessionControllerClock::system(),
                               QObject* parent = nullptr);
    ~SessionController() override;

    // The client of the running application, over the host's secure storage.
    static std::unique_ptr<ApiClient> _defaultApi(quorix::toolkit::BinaryMessenger& messenger);

    ApiClient& api() { return *_api; }

    // Start and account.
    QCoro::Task<void> initialize();
    QCoro::Task<void> reload();
    QCoro::Task<bool> login(QString email, QString password);
    QCoro::Task<bool> registerAccount(QString email, QString password);
    QCoro::Task<bool> resendVerificationEmail();
    Q_INVOKABLE void returnToLogin();
    // The link's content is not used: arriving at all means the address was verified.
    Q_INVOKABLE void handleVerifiedAppLink(const QString& link);
    Q_INVOKABLE void clearEmailVerifiedNotice();
    Q_INVOKABLE void completeOnboarding();
    // Read-and-clear by the home screen while it rebuilds, so no notification.
    Q_INVOKABLE void consumeSubscriptionsRequest();
    // The address of a page of the service's web site, such as "/offer".
    Q_INVOKABLE QString servicePageAddress(const QString& path) const { return _api->webPageAddress(path); }
    QCoro::Task<void> logout();

    // Devices and profiles.
    QCoro::Task<void> reloadDevices();
    QCoro::Task<void> reloadProfiles();
    QCoro::Task<bool> createDevice(QString label, QString platform);
    QCoro::Task<bool> deleteDevice(QString id);
    QCoro::Task<bool> updateDevicePlatform(QString id, QString platform);
    // The SVG picture of a device's QR code; none when it cannot be had.
    QCoro::Task<std::optional<QByteArray>> loadDeviceQr(QString id);
    QCoro::Task<bool> activateTrial();

    // This computer's VPN device.
    QCoro::Task<void> reloadCurrentVpnDevice();
    QCoro::Task<bool> refreshServers();
    QCoro::Task<bool> bindCurrentVpnDevice(QString vpnDeviceId);

    // Payments.
    QCoro::Task<void> loadPayments();
    QCoro::Task<std::optional<PaymentSummary>> loadPayment(QString id);
    QCoro::Task<std::optional<PaymentCheckout>> createPayment(PaymentCreateRequest request);

    // Mobile sessions (only a mobile-mode session has them).
    QCoro::Task<void> loadMobileSessions();
    QCoro::Task<bool> logoutOtherSessions();
    QCoro::Task<bool> logoutAllSessions();
    QCoro::Task<bool> revokeMobileSession(QString id);

    // What the screens call (QML can wait for the result with .then()). The
    // names differ from the C++ operations only because QML cannot tell a
    // task from a QML task.
    Q_INVOKABLE QCoro::QmlTask loginAsync(const QString& email, const QString& password);
    Q_INVOKABLE QCoro::QmlTask registerAccountAsync(const QString& email, const QString& password);
    Q_INVOKABLE QCoro::QmlTask resendVerificationEmailAsync();
    Q_INVOKABLE QCoro::QmlTask reloadAsync();
    Q_INVOKABLE QCoro::QmlTask logoutAsync();
    Q_INVOKABLE QCoro::QmlTask activateTrialAsync();
    Q_INVOKABLE QCoro::QmlTask reloadDevicesAsync();
    Q_INVOKABLE QCoro::QmlTask reloadProfilesAsync();
    Q_INVOKABLE QCoro::QmlTask createDeviceAsync(const QString& label, const QString& platform);
    Q_INVOKABLE QCoro::QmlTask deleteDeviceAsync(const QString& id);
    Q_INVOKABLE QCoro::QmlTask updateDevicePlatformAsync(const QString& id, const QString& platform);
    // The SVG text of the device's QR code, or null.
    Q_INVOKABLE QCoro::QmlTask loadDeviceQrAsync(const QString& id);
    Q_INVOKABLE QCoro::QmlTask reloadCurrentVpnDeviceAsync();
    Q_INVOKABLE QCoro::QmlTask refreshServersAsync();
    Q_INVOKABLE QCoro::QmlTask bindCurrentVpnDeviceAsync(const QString& vpnDeviceId);
    Q_INVOKABLE QCoro::QmlTask loadPaymentsAsync();
    // The payment (a PaymentSummary), or undefined when it could not be had.
    Q_INVOKABLE QCoro::QmlTask loadPaymentAsync(const QString& id);
    // The service's checkout (a PaymentCheckout), or undefined when no
    // payment was created; the other request fields stay absent.
    Q_INVOKABLE QCoro::QmlTask createPaymentAsync(const QString& tariffCode, const QString& idempotencyKey,
                                                  bool offerAccepted, bool privacyAccepted, bool legalUseConfirmed);
    Q_INVOKABLE QCoro::QmlTask loadMobileSessionsAsync();
    Q_INVOKABLE QCoro::QmlTask logoutOtherSessionsAsync();
    Q_INVOKABLE QCoro::QmlTask logoutAllSessionsAsync();
    Q_INVOKABLE QCoro::QmlTask revokeMobileSessionAsync(const QString& id);

    // Fields.
    bool isInitialized() const { return _isInitialized; }
    bool isBusy() const { return _isBusy; }
    bool isLoadingProfiles() const { return _isLoadingProfiles; }
    bool isMutatingDevice() const { return _isMutatingDevice; }
    bool isLoadingPayments() const { return _isLoadingPayments; }
    bool isCreatingPayment() const { return _isCreatingPayment; }
    bool isLoadingSessions() const { return _isLoadingSessions; }
    bool isMutatingSessions() const { return _isMutatingSessions; }
    bool isLoadingCurrentVpnDevice() const { return _isLoadingCurrentVpnDevice; }
    bool isBindingCurrentVpnDevice() const { return _isBindingCurrentVpnDevice; }
    // None means signed out.
    const std::optional<AccountUser>& user() const { return _user; }
    const std::optional<ServiceStatus>& serviceStatus() const { return _serviceStatus; }
    const QList<TariffSummary>& tariffs() const { return _tariffs; }
    // Always the devices of devicesOverview().
    const QList<VpnDeviceSummary>& devices() const { return _devices; }
    const std::optional<VpnDevicesOverview>& devicesOverview() const { return _devicesOverview; }
    const QList<VpnProfileSummary>& profiles() const { return _profiles; }
    const QList<PaymentSummary>& payments() const { return _payments; }
    const QList<MobileSessionSummary>& mobileSessions() const { return _mobileSessions; }
    const std::optional<CurrentVpnDeviceState>& currentVpnDevice() const { return _currentVpnDevice; }
    const std::optional<QString>& errorMessage() const { return _errorMessage; }
    const std::optional<QString>& pendingVerificationEmail() const { return _pendingVerificationEmail; }
    bool needsOnboarding() const { return _needsOnboarding; }
    bool showEmailVerifiedNotice() const { return _showEmailVerifiedNotice; }
    bool isActivatingTrial() const { return _isActivatingTrial; }
    const std::optional<QString>& trialMessage() const { return _trialMessage; }
    bool subscriptionsRequested() const { return _subscriptionsRequested; }
    const std::optional<QString>& profilesError() const { return _profilesError; }
    const std::optional<QString>& devicesMessage() const { return _devicesMessage; }
    const std::optional<QString>& paymentsError() const { return _paymentsError; }
    const std::optional<QString>& sessionsError() const { return _sessionsError; }
    const std::optional<QString>& currentVpnDeviceError() const { return _currentVpnDeviceError; }
    // The service's time of the data, or the local time of the fetch.
    const std::optional<QDateTime>& currentVpnDeviceUpdatedAt() const { return _currentVpnDeviceUpdatedAt; }
    const std::optional<QString>& currentVpnDeviceRevision() const { return _currentVpnDeviceRevision; }
    const std::optional<QString>& serversRefreshMessage() const { return _serversRefreshMessage; }
    bool supportsCurrentVpnDevice() const { return _api->supportsCurrentVpnDevice(); }
    bool supportsMobileSessions() const { return _api->supportsMobileSessions(); }

    // What QML reads.
    QVariant userVariant() const { return optionalVariant(_user); }
    QVariant serviceStatusVariant() const { return optionalVariant(_serviceStatus); }
    QVariantList tariffsVariant() const;
    QVariantList devicesVariant() const;
    QVariant devicesOverviewVariant() const { return optionalVariant(_devicesOverview); }
    QVariantList profilesVariant() const;
    QVariantList paymentsVariant() const;
    QVariantList mobileSessionsVariant() const;
    QVariant currentVpnDeviceVariant() const { return optionalVariant(_currentVpnDevice); }
    QVariant errorMessageVariant() const { return optionalVariant(_errorMessage); }
    QVariant pendingVerificationEmailVariant() const { return optionalVariant(_pendingVerificationEmail); }
    QVariant trialMessageVariant() const { return optionalVariant(_trialMessage); }
    QVariant profilesErrorVariant() const { return optionalVariant(_profilesError); }
    QVariant devicesMessageVariant() const { return optionalVariant(_devicesMessage); }
    QVariant paymentsErrorVariant() const { return optionalVariant(_paymentsError); }
    QVariant sessionsErrorVariant() const { return optionalVariant(_sessionsError); }
    QVariant currentVpnDeviceErrorVariant() const { return optionalVariant(_currentVpnDeviceError); }
    QVariant currentVpnDeviceUpdatedAtVariant() const { return optionalVariant(_currentVpnDeviceUpdatedAt); }
    QVariant currentVpnDeviceRevisionVariant() const { return optionalVariant(_currentVpnDeviceRevision); }
    QVariant serversRefreshMessageVariant() const { return optionalVariant(_serversRefreshMessage); }

Q_SIGNALS:
    void changed();

private:
    // Forgets everything about the account without touching the stored
    // session; errorMessage and isInitialized stay. It is a sign-out, so it
    // also starts a new local session.
    void _clearLocalState();
    // Work in flight belongs to the session it started in: a sign-out or a
    // new sign-in starts another one, and whatever the old work brings back
    // later is dropped rather than stored over the next account.
    bool _isCurrent(std::uint64_t session) const { return session == _session; }
    // After a sign-out or a sign-in. Every busy flag is lowered as well: the
    // work it stood for can no longer finish anything, so it must not hold
    // off the next account, and it no longer lowers the flag itself.
    void _newLocalSession();
    // Puts the error's text into the operation's field; a 401 means the
    // account is gone, so it signs out locally, which empties that field again.
    void _handleScopedError(const ApiException& error, std::optional<QString>& messageField);
    QCoro::Task<void> _reloadDevicesAndProfiles();
    QCoro::Task<void> _refreshAfterDeviceMutation();
    QCoro::Task<void> _reloadCurrentVpnDeviceData();
    // reloadCurrentVpnDevice that also tells whether fresh data arrived
    // (false when refused, failed or signed out).
    QCoro::Task<bool> _reloadCurrentVpnDeviceReporting();
    // True when the change and the list both arrived for the current session.
    QCoro::Task<bool> _mutateSessions(std::function<QCoro::Task<void>()> action);
    // The common shape of the three session changes; `action` reports
    // whether it finished for the current session.
    QCoro::Task<bool> _runSessionsMutation(std::function<QCoro::Task<bool>()> action, bool clearMessage);
    // The common shape of createDevice, deleteDevice and updateDevicePlatform.
    QCoro::Task<bool> _mutateDevice(std::function<QCoro::Task<void>()> action);
    void _storeDevicesOverview(VpnDevicesOverview overview);
    bool _hasUsableDeviceAndProfile() const;

    std::unique_ptr<ApiClient> _api;
    SessionControllerClock _clock;
    std::uint64_t _session = 0;

    bool _isInitialized = false;
    bool _isBusy = false;
    bool _isLoadingProfiles = false;
    bool _isMutatingDevice = false;
    bool _isLoadingPayments = false;
    bool _isCreatingPayment = false;
    bool _isLoadingSessions = false;
    bool _isMutatingSessions = false;
    bool _isLoadingCurrentVpnDevice = false;
    bool _isBindingCurrentVpnDevice = false;
    std::optional<AccountUser> _user;
    std::optional<ServiceStatus> _serviceStatus;
    QList<TariffSummary> _tariffs;
    QList<VpnDeviceSummary> _devices;
    std::optional<VpnDevicesOverview> _devicesOverview;
    QList<VpnProfileSummary> _profiles;
    QList<PaymentSummary> _payments;
    QList<MobileSessionSummary> _mobileSessions;
    std::optional<CurrentVpnDeviceState> _currentVpnDevice;
    std::optional<QString> _errorMessage;
    std::optional<QString> _pendingVerificationEmail;
    bool _needsOnboarding = false;
    bool _showEmailVerifiedNotice = false;
    bool _isActivatingTrial = false;
    std::optional<QString> _trialMessage;
    bool _subscriptionsRequested = false;
    std::optional<QString> _profilesError;
    std::optional<QString> _devicesMessage;
    std::optional<QString> _paymentsError;
    std::optional<QString> _sessionsError;
    std::optional<QString> _currentVpnDeviceError;
    std::optional<QDateTime> _currentVpnDeviceUpdatedAt;
    std::optional<QString> _currentVpnDeviceRevision;
    std::optional<QString> _serversRefreshMessage;
};
