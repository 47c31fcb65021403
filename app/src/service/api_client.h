// The application's only client of the service's HTTPS JSON API. It owns
// the current session, adds the headers every request needs, turns every
// failure into an ApiException, refreshes an expired session once for all
// callers at the same time, and keeps the stored session in step.
#pragma once

#include "api_exception.h"
#include "api_http.h"
#include "async_outcome.h"
#include "models.h"
#include "platform_metadata.h"
#include "session_tokens.h"
#include "vezuzi_session_store.h"
#include "service_tls.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace quorix::toolkit {
class BinaryMessenger;
}

struct ApiClientOptions {
    // Origin of the service ("https://host[:port]"); paths are appended as written.
    QString baseUrl;
    // PEM file of an extra certificate authority to trust besides the system's.
    QString extraCaFile;
    // Time until a JSON answer begins (status and headers).
    std::chrono::milliseconds responseStartLimit{25000};
    // Time for a whole binary request, body included.
    std::chrono::milliseconds binaryRequestLimit{25000};
    std::chrono::milliseconds metadataLimit{12000};
    std::chrono::milliseconds persistLimit{5000};

    // The service and CA of this build.
    static ApiClientOptions fromBuildSettings();
};

struct RegistrationResult {
    // As sent: trimmed, lower case.
    QString email;
    bool verificationRequired = false;
    // Set when the registration also signed in.
    std::optional<AccountUser> user;
};

class ApiClient {
public:
    ApiClient(std::shared_ptr<VezuziSessionStore> store, std::shared_ptr<PlatformMetadataProvider> metadataProvider,
              ApiClientOptions options = ApiClientOptions::fromBuildSettings());
    // The client of the running application: storage through the host's channel.
    explicit ApiClient(quorix::toolkit::BinaryMessenger& messenger,
                       ApiClientOptions options = ApiClientOptions::fromBuildSettings());
    ~ApiClient();
    ApiClient(const ApiClient&) = delete;
    ApiClient& operator=(const ApiClient&) = delete;

    // Restores the stored session. Storage failures reach the caller.
    QCoro::Task<void> initialize();

    bool hasSession() const { return _tokens && _tokens->isValid(); }
    bool supportsCurrentVpnDevice() const;
    bool supportsMobileSessions() const;
    // A page of the service's web site (legal texts): the origin and the path.
    QString webPageAddress(const QString& path) const { return _options.baseUrl + path; }
    // The current session's mode, empty without a session.
    QString sessionMode() const { return _tokens ? _tokens->mode : QString(); }

    // Sign-in, registration and sign-out.
    QCoro::Task<AccountUser> login(QString email, QString password);
    QCoro::Task<RegistrationResult> registerAccount(QString email, QString password);
    QCoro::Task<void> requestEmailVerification(QString email);
    QCoro::Task<void> logout();

    // Account, service and catalogue.
    QCoro::Task<AccountUser> getMe();
    QCoro::Task<ServiceStatus> getServiceStatus();
    QCoro::Task<QList<TariffSummary>> getTariffs();

    // Devices and profiles.
    QCoro::Task<VpnDevicesOverview> getDevicesOverview();
    QCoro::Task<QList<VpnProfileSummary>> getProfiles();
    QCoro::Task<void> createDevice(QString label, QString platform);
    QCoro::Task<void> deleteDevice(QString id);
    QCoro::Task<void> updateDevicePlatform(QString id, QString platform);
    // The SVG picture of the device's subscription QR code.
    QCoro::Task<QByteArray> getDeviceQr(QString id);

    // This computer's VPN device.
    QCoro::Task<CurrentVpnDeviceState> getCurrentVpnDevice();
    QCoro::Task<CurrentVpnDeviceState> bindCurrentVpnDevice(QString vpnDeviceId);
    QCoro::Task<void> claimTrial(QString label);

    // Payments.
    QCoro::Task<QList<PaymentSummary>> getPayments();
    QCoro::Task<PaymentSummary> getPayment(QString id);
    QCoro::Task<PaymentCheckout> createPayment(PaymentCreateRequest request);

    // Mobile sessions; refused in any mode but "mobile".
    QCoro::Task<QList<MobileSessionSummary>> getMobileSessions();
    QCoro::Task<void> logoutOtherSessions();
    QCoro::Task<void> logoutAllSessions();
    QCoro::Task<void> revokeMobileSession(QString id);

private:
    using ResponseHook = std::function<void(const HttpResponse&)>;

    struct CurrentVpnDeviceRequest {
        QString path;
        QString platform;
        HttpHeaders headers;
    };

    QUrl _uri(const QString& path) const;
    QCoro::Task<HttpResponse> _send(QByteArray method, QString path, HttpHeaders headers,
                                    std::optional<QByteArray> body, bool limitWholeRequest);
    // The successful answer of a request; a failed one throws its ApiException.
    QCoro::Task<HttpResponse> _rawResponse(QByteArray method, QString path, std::optional<Json> body = std::nullopt,
                                           bool authenticated = false, HttpHeaders extraHeaders = {},
                                           bool allowEmpty = false, ResponseHook onSuccess = {});
    // The same with the session's token, refreshed and repeated once on 401.
    QCoro::Task<HttpResponse> _authorizedResponse(QByteArray method, QString path,
                                                  std::optional<Json> body = std::nullopt,
                                                  HttpHeaders extraHeaders = {}, bool allowEmpty = false,
                                                  ResponseHook onSuccess = {});
    QCoro::Task<Json> _rawJson(QByteArray method, QString path, std::optional<Json> body = std::nullopt,
                               bool authenticated = false, HttpHeaders extraHeaders = {}, bool allowEmpty = false,
                               ResponseHook onSuccess = {});
    QCoro::Task<Json> _authorizedJson(QByteArray method, QString path, std::optional<Json> body = std::nullopt,
                                      HttpHeaders extraHeaders = {}, bool allowEmpty = false,
                                      ResponseHook onSuccess = {});
    QCoro::Task<QByteArray> _rawBytes(QString path);
    QCoro::Task<QByteArray> _authorizedBytes(QString path);

    QCoro::Task<void> _refreshAfterUnauthorized(QString failedViziduToken);
    QCoro::Task<void> _performRefresh();
    QCoro::Task<void> _persistSession(SessionTokens tokens);
    QCoro::Task<ClientMetadata> _loadMetadata();
    QCoro::Task<void> _startSession(SessionTokens tokens);
    QCoro::Task<void> _endSession();

    QCoro::Task<CurrentVpnDeviceRequest> _currentVpnDeviceRequest();
    static CurrentVpnDeviceState _restrictCurrentVpnDevice(const CurrentVpnDeviceState& state,
                                                          const QString& platform);
    void _requireMobileSessionManagement() const;
    // Fails with "authentication_required" when the account that `generation`
    // belonged to has signed out or been replaced since.
    void _requireSameSession(std::uint64_t generation) const;
    void _forgetCurrentVpnDeviceCache();

    std::shared_ptr<VezuziSessionStore> _store;
    std::shared_ptr<PlatformMetadataProvider> _metadataProvider;
    ApiClientOptions _options;
    std::unique_ptr<QNetworkAccessManager> _httpClient;
    ServiceTls _tls{_options.extraCaFile};

    std::optional<SessionTokens> _tokens;
    // Changes at every sign-in and sign-out (a refresh keeps the account, so
    // not then). Work that began under another value belongs to an account
    // that is no longer current and must not store anything or act for it.
    std::uint64_t _sessionGeneration = 0;
    std::optional<SharedOutcome<void>> _refreshInFlight;
    std::optional<QString> _currentVpnDeviceEtag;
    std::optional<CurrentVpnDeviceState> _currentVpnDeviceCache;
};
