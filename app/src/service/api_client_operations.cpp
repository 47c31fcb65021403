// The service operations: one thin method per call, fixing the method, the
// path, the body and how the answer becomes a record.
#include "api_client.h"

namespace {

const HttpHeaders kWebAppHeaders = {{"X-Quorix-Web-App", "1"}};

QString normalizedEmail(const QString& email) { return email.trimmed().toLower(); }

std::string utf8(const QString& text) { return text.toStdString(); }

// Keeps the order of the list. A new record type only needs a static fromJson that accepts a Json
// object.
template <typename Record>
QList<Record> recordsOf(const Json& list) {
    QList<Record> records;
    for (const Json& item : jsonMapList(list)) records.append(Record::fromJson(item));
    return records;
}

}  // namespace

// The metadata's mode chooses between two endpoints that deliver the refresh token differently: in
// the JSON body for mobile, in a cookie for web. Both branches meet in one SessionTokens that is
// checked before the session starts. The parameters are taken by value because the coroutine frame
// then owns them across each co_await, where a reference to a caller's temporary could dangle.
QCoro::Task<AccountUser> ApiClient::login(QString email, QString password) {
    const ClientMetadata metadata = co_await _loadMetadata();
    // Any mode other than "mobile" takes the web branch.
    const bool mobile = metadata.authMode == QLatin1String("mobile");

    Json body = Json::object();
    body["email"] = utf8(normalizedEmail(email));
    body["password"] = utf8(password);
    Json answer;
    std::optional<QString> cookie;
    if (mobile) {
        body["installation_id"] = utf8(metadata.installationId);
        body["device_name"] = utf8(metadata.deviceName);
        body["platform"] = utf8(metadata.platform);
        body["os_version"] = utf8(metadata.osVersion);
        body["app_version"] = utf8(metadata.appVersion);
        answer = co_await _rawJson("POST", QStringLiteral("/api/v1/mobile/auth/login"), body);
    } else {
        // The cookie is in the response headers, which the returned JSON does not carry, so a
        // callback picks it out. Capturing `cookie` by reference works because this frame stays
        // alive while the request is awaited.
        answer = co_await _rawJson("POST", QStringLiteral("/api/v1/auth/web/login"), body, false, kWebAppHeaders,
                                   false, [&cookie](const HttpResponse& response) {
                                       cookie = webCookieFromSetCookie(QString::fromLatin1(response.setCookie));
                                   });
    }

    SessionTokens tokens;
    tokens.viziduToken = jsonTextOr(answer, "vizidu_token", QString());
    // A web answer without a usable cookie leaves this empty, and the validity check below then
    // rejects the login.
    tokens.refreshToken = mobile ? jsonTextOr(answer, "refresh_token", QString()) : cookie.value_or(QString());
    tokens.expiresIn = jsonInt(jsonMember(answer, "expires_in"));
    tokens.mode = metadata.authMode;
    // Anything short of both tokens leaves the previous session as it was.
    if (!tokens.isValid()) throw ApiException(QStringLiteral("invalid_auth_response"));
    // Must come before getMe(), which sends an authorized request and needs the new session. If
    // getMe() then fails, login throws although the session has been started.
    co_await _startSession(tokens);

    const Json user = jsonMap(jsonMember(answer, "user"));
    // The user object is optional in the answer; a missing one costs a second request.
    if (user.empty()) co_return co_await getMe();
    co_return AccountUser::fromJson(user);
}

// Has two good outcomes: "verification_required" without tokens returns the address, true and no
// account, while a full token pair starts a session and returns false with the account. Other
// combinations, such as a single token, throw "invalid_auth_response".
QCoro::Task<RegistrationResult> ApiClient::registerAccount(QString email, QString password) {
    const QString address = normalizedEmail(email);
    const ClientMetadata metadata = co_await _loadMetadata();

    Json body = Json::object();
    body["email"] = utf8(address);
    body["password"] = utf8(password);
    // The service only knows registrations from its mobile app.
    body["platform"] = "android";
    // Sends the key with an explicit JSON null rather than leaving it out.
    body["referral_code"] = nullptr;
    const Json answer = co_await _rawJson("POST", QStringLiteral("/api/v1/auth/register"), body);

    const QString viziduToken = jsonTextOr(answer, "vizidu_token", QString());
    const QString refreshToken = jsonTextOr(answer, "refresh_token", QString());
    // The status is looked at only when both tokens are missing, so an answer with tokens is
    // judged by its tokens, whatever its status says.
    if (viziduToken.isEmpty() && refreshToken.isEmpty()) {
        if (jsonText(answer, "status") == QStringLiteral("verification_required")) {
            co_return RegistrationResult{address, true, std::nullopt};
        }
        throw ApiException(QStringLiteral("invalid_auth_response"));
    }
    // Tokens from a registration are usable only in mobile mode.
    if (viziduToken.isEmpty() || refreshToken.isEmpty() || metadata.authMode != QLatin1String("mobile")) {
        throw ApiException(QStringLiteral("invalid_auth_response"));
    }
    co_await _startSession(SessionTokens{viziduToken, refreshToken, jsonInt(jsonMember(answer, "expires_in")),
                                         metadata.authMode});
    const Json user = jsonMap(jsonMember(answer, "user"));
    // As in login, the session has to be running before getMe() is called.
    const AccountUser account = user.empty() ? co_await getMe() : AccountUser::fromJson(user);
    co_return RegistrationResult{address, false, account};
}

QCoro::Task<void> ApiClient::requestEmailVerification(QString email) {
    Json body = Json::object();
    body["email"] = utf8(normalizedEmail(email));
    co_await _rawJson("POST", QStringLiteral("/api/v1/auth/email/verification/request"), body);
}

// The local session is ended whether or not the service could be told. Only mobile mode sends a
// request; other modes just end locally.
QCoro::Task<void> ApiClient::logout() {
    // Holds an exception that is not an ApiException until the local sign-out is done. The
    // language forbids co_await inside a catch handler, so _endSession() has to run after the try
    // block.
    std::exception_ptr unexpected;
    if (_tokens && _tokens->mode == QLatin1String("mobile")) {
        try {
            // Bearer only: an expired token is not refreshed just to sign out.
            co_await _rawJson("POST", QStringLiteral("/api/v1/mobile/auth/logout"), std::nullopt, true, {}, true);
        } catch (const ApiException&) {
            // The service may already have ended the session; sign out locally anyway.
        } catch (...) {
            unexpected = std::current_exception();
        }
    }
    co_await _endSession();
    // Rethrown last, so that an unexpected failure is still reported but cannot keep the user
    // signed in here.
    if (unexpected) std::rethrow_exception(unexpected);
}

// Also the fallback of login and registerAccount when their answer has no user object.
QCoro::Task<AccountUser> ApiClient::getMe() {
    co_return AccountUser::fromJson(co_await _authorizedJson("GET", QStringLiteral("/api/v1/me")));
}

// Uses _rawJson without the bearer flag that logout sets, as getTariffs does, so neither depends
// on a signed-in session.
QCoro::Task<ServiceStatus> ApiClient::getServiceStatus() {
    co_return ServiceStatus::fromJson(co_await _rawJson("GET", QStringLiteral("/api/v1/service-status")));
}

QCoro::Task<QList<TariffSummary>> ApiClient::getTariffs() {
    const Json answer = co_await _rawJson("GET", QStringLiteral("/api/v1/tariffs"));
    co_return recordsOf<TariffSummary>(jsonMember(answer, "items"));
}

QCoro::Task<VpnDevicesOverview> ApiClient::getDevicesOverview() {
    // The largest answer the client reads (one entry per device): parsed
    // into the node-based document, whose key order nobody needs here.
    const HttpResponse response = co_await _authorizedResponse("GET", QStringLiteral("/api/v1/me/vpn-devices"));
    co_return VpnDevicesOverview::fromJson(decodeJsonTree(response));
}

QCoro::Task<QList<VpnProfileSummary>> ApiClient::getProfiles() {
    const Json answer = co_await _authorizedJson("GET", QStringLiteral("/api/v1/me/vpn-profiles"));
    co_return recordsOf<VpnProfileSummary>(jsonMember(answer, "items"));
}

// The label is trimmed but the platform is sent as given. The answer is not returned, so a caller
// that wants the new device has to read the devices again.
QCoro::Task<void> ApiClient::createDevice(QString label, QString platform) {
    Json body = Json::object();
    body["label"] = utf8(label.trimmed());
    body["platform"] = utf8(platform);
    co_await _authorizedJson("POST", QStringLiteral("/api/v1/me/vpn-devices"), body);
}

QCoro::Task<void> ApiClient::deleteDevice(QString id) {
    // Escaping keeps the id within one path segment: "a/b" is sent as "a%2Fb" and cannot change
    // which resource is addressed.
    co_await _authorizedJson("DELETE", QStringLiteral("/api/v1/me/vpn-devices/") + encodePathComponent(id),
                             std::nullopt, {}, true);
}

QCoro::Task<void> ApiClient::updateDevicePlatform(QString id, QString platform) {
    Json body = Json::object();
    body["platform"] = utf8(platform);
    co_await _authorizedJson(
        "PATCH", QStringLiteral("/api/v1/me/vpn-devices/") + encodePathComponent(id) + QStringLiteral("/platform"),
        body);
}

// The answer is passed on as raw bytes, not decoded as JSON like the other device calls.
QCoro::Task<QByteArray> ApiClient::getDeviceQr(QString id) {
    co_return co_await _authorizedBytes(QStringLiteral("/api/v1/me/vpn-devices/") + encodePathComponent(id) +
                                        QStringLiteral("/subscription-qr"));
}

QCoro::Task<void> ApiClient::claimTrial(QString label) {
    Json body = Json::object();
    body["platform"] = "android";
    body["label"] = utf8(label.trimmed());
    co_await _authorizedJson("POST", QStringLiteral("/api/v1/trial/claim"), body, {}, true);
    // Reached only when the claim succeeded; a thrown error leaves the cached device state as it
    // was.
    _forgetCurrentVpnDeviceCache();
}

QCoro::Task<QList<PaymentSummary>> ApiClient::getPayments() {
    // Asks for at most 20 payments and does not page further, so older ones are not returned.
    const Json answer = co_await _authorizedJson("GET", QStringLiteral("/api/v1/payments?limit=20"));
    // The list is accepted under either key, with "items" tried first.
    co_return recordsOf<PaymentSummary>(jsonFirstPresent(answer, {"items", "payments"}));
}

QCoro::Task<PaymentSummary> ApiClient::getPayment(QString id) {
    const Json answer = co_await _authorizedJson("GET", QStringLiteral("/api/v1/payments/") + encodePathComponent(id));
    const Json payment = jsonMap(jsonMember(answer, "payment"));
    // Accepts a wrapped and a bare record: {"payment": {"id": "7"}} and {"id": "7"} both give the
    // payment with id 7. An empty "payment" object counts as absent.
    co_return PaymentSummary::fromJson(payment.empty() ? answer : payment);
}

QCoro::Task<PaymentCheckout> ApiClient::createPayment(PaymentCreateRequest request) {
    // The key comes from the request and is not generated here, so a caller repeating the same
    // purchase must pass the same key for the service to recognise the repeat.
    const HttpHeaders headers = {{"Idempotency-Key", request.idempotencyKey.toUtf8()}};
    co_return PaymentCheckout::fromJson(
        co_await _authorizedJson("POST", QStringLiteral("/api/v1/payments"), request.toJson(), headers));
}

QCoro::Task<QList<MobileSessionSummary>> ApiClient::getMobileSessions() {
    // Runs before anything is sent. Since this is a coroutine, a refusal reaches the caller when
    // the task is awaited, not at the call itself.
    _requireMobileSessionManagement();
    const Json answer = co_await _authorizedJson("GET", QStringLiteral("/api/v1/mobile/sessions"));
    co_return recordsOf<MobileSessionSummary>(jsonFirstPresent(answer, {"items", "sessions"}));
}

// Leaves the local session running, unlike logoutAllSessions, because this session is the one
// being kept.
QCoro::Task<void> ApiClient::logoutOtherSessions() {
    _requireMobileSessionManagement();
    co_await _authorizedJson("POST", QStringLiteral("/api/v1/mobile/sessions/logout-others"), std::nullopt, {}, true);
}

QCoro::Task<void> ApiClient::logoutAllSessions() {
    _requireMobileSessionManagement();
    // Remembers which session asked, so that a sign-in completed during the request is not ended
    // by its answer. If the request throws, the local sign-out below is skipped.
    const std::uint64_t generation = _sessionGeneration;
    co_await _authorizedJson("POST", QStringLiteral("/api/v1/mobile/sessions/logout-all"), std::nullopt, {}, true);
    // Ended locally already, or replaced by another sign-in: not ours to end.
    if (generation == _sessionGeneration) co_await _endSession();
}

QCoro::Task<void> ApiClient::revokeMobileSession(QString id) {
    _requireMobileSessionManagement();
    co_await _authorizedJson("DELETE", QStringLiteral("/api/v1/mobile/sessions/") + encodePathComponent(id),
                             std::nullopt, {}, true);
}
