#include "api_client.h"

#include "build_settings.h"
#include "utf8_strings.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopedPointer>
#include <QTimer>

namespace {

// Errors that Qt derives from the HTTP status of a complete answer; every
// other error means the exchange itself broke.
bool isStatusDerivedError(QNetworkReply::NetworkError error) {
    const int value = static_cast<int>(error);
    return error == QNetworkReply::NoError || (value >= 201 && value <= 299) || (value >= 401 && value <= 499) ||
           error == QNetworkReply::ProtocolInvalidOperationError;
}

HttpResponse responseOf(QNetworkReply& reply, int status) {
    HttpResponse response;
    response.status = status;
    response.body = reply.readAll();
    response.contentType = reply.rawHeader("Content-Type");
    // Qt joins repeated "set-cookie" headers with line feeds; join them the
    // usual way instead, so several cookies read as one header value.
    QByteArray cookies = reply.rawHeader("Set-Cookie");
    response.setCookie = cookies.replace('\n', ", ");
    if (reply.hasRawHeader("ETag")) response.etag = reply.rawHeader("ETag");
    return response;
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

}  // namespace

ApiClientOptions ApiClientOptions::fromBuildSettings() {
    ApiClientOptions options;
    options.baseUrl = qStringFromUtf8(quorix::build_settings::serviceOrigin);
    options.extraCaFile = qStringFromUtf8(quorix::build_settings::extraCaFile);
    return options;
}

ApiClient::ApiClient(std::shared_ptr<VezuziSessionStore> store,
                     std::shared_ptr<PlatformMetadataProvider> metadataProvider, ApiClientOptions options)
    : _store(std::move(store)),
      _metadataProvider(std::move(metadataProvider)),
      _options(std::move(options)),
      _httpClient(std::make_unique<QNetworkAccessManager>()) {}

ApiClient::ApiClient(quorix::toolkit::BinaryMessenger& messenger, ApiClientOptions options)
    : ApiClient(
          [&messenger] { return std::make_shared<VezuziSessionStore>(std::make_shared<SecureStorageClient>(messenger)); }(),
          nullptr, std::move(options)) {
    _metadataProvider = std::make_shared<PlatformMetadataProvider>(_store);
}

ApiClient::~ApiClient() = default;

QCoro::Task<void> ApiClient::initialize() {
    _tokens = co_await _store->readSession();
}

bool ApiClient::supportsCurrentVpnDevice() const {
    return _tokens && (_tokens->mode == QLatin1String("mobile") || _tokens->mode == QLatin1String("web"));
}

bool ApiClient::supportsMobileSessions() const { return _tokens && _tokens->mode == QLatin1String("mobile"); }

QUrl ApiClient::_uri(const QString& path) const {
    // Paths arrive already escaped, so the text is taken as encoded.
    return QUrl::fromEncoded((_options.baseUrl + path).toUtf8(), QUrl::StrictMode);
}

QCoro::Task<HttpResponse> ApiClient::_send(QByteArray method, QString path, HttpHeaders headers,
                                           std::optional<QByteArray> body, bool limitWholeRequest) {
    QNetworkRequest request(_uri(path));
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    // Cookies are handled by hand: the refresh cookie is sent only when the
    // session rules say so, never from a jar.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    _tls.applyTo(request);

    // A method with a body always sends one, if only an empty one, so the
    // server never waits for a body that does not come.
    const bool carriesBody = body || method == "POST" || method == "PUT" || method == "PATCH";
    QScopedPointer<QNetworkReply, QScopedPointerDeleteLater> reply(
        carriesBody ? _httpClient->sendCustomRequest(request, method, body.value_or(QByteArray()))
                    : _httpClient->sendCustomRequest(request, method));

    bool timedOut = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, reply.data(), [&timedOut, &reply] {
        timedOut = true;
        reply->abort();
    });
    if (!limitWholeRequest) QObject::connect(reply.data(), &QNetworkReply::metaDataChanged, &limit, &QTimer::stop);
    limit.start(limitWholeRequest ? _options.binaryRequestLimit : _options.responseStartLimit);

    co_await reply.data();
    limit.stop();

    if (timedOut) throw ApiException(QStringLiteral("request_timeout"));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || !isStatusDerivedError(reply->error())) throw ApiException(QStringLiteral("network_error"));
    co_return responseOf(*reply, status.toInt());
}

QCoro::Task<HttpResponse> ApiClient::_rawResponse(QByteArray method, QString path, std::optional<Json> body,
                                                  bool authenticated, HttpHeaders extraHeaders, bool allowEmpty,
                                                  ResponseHook onSuccess) {
    HttpHeaders headers = {{"Accept", "application/json"}, {"Content-Type", "application/json; charset=utf-8"}};
    if (authenticated && _tokens) headers.append({"Authorization", "Bearer " + _tokens->viziduToken.toUtf8()});
    headers.append(extraHeaders);  // later entries replace earlier ones of the same name

    std::optional<QByteArray> bytes;
    if (body) bytes = QByteArray::fromStdString(body->dump());

    HttpResponse response = co_await _send(method, path, headers, bytes, false);
    if (!isSuccess(response.status)) {
        throw ApiException(responseErrorCode(response, allowEmpty), response.status);
    }
    if (onSuccess) onSuccess(response);
    co_return response;
}

QCoro::Task<Json> ApiClient::_rawJson(QByteArray method, QString path, std::optional<Json> body, bool authenticated,
                                      HttpHeaders extraHeaders, bool allowEmpty, ResponseHook onSuccess) {
    const HttpResponse response =
        co_await _rawResponse(method, path, body, authenticated, extraHeaders, allowEmpty, onSuccess);
    co_return decodeJsonObject(response);
}

QCoro::Task<HttpResponse> ApiClient::_authorizedResponse(QByteArray method, QString path,
                                                         std::optional<Json> body, HttpHeaders extraHeaders,
                                                         bool allowEmpty, ResponseHook onSuccess) {
    if (!hasSession()) throw ApiException(QStringLiteral("authentication_required"));
    const QString usedToken = _tokens->viziduToken;
    const std::uint64_t generation = _sessionGeneration;
    try {
        co_return co_await _rawResponse(method, path, body, true, extraHeaders, allowEmpty, onSuccess);
    } catch (const ApiException& error) {
        if (error.statusCode() != 401) throw;
    }
    co_await _refreshAfterUnauthorized(usedToken);
    // Repeated after a sign-out or another sign-in, the request would go out
    // for an account it was never meant for.
    _requireSameSession(generation);
    // Once only: a second 401 is the caller's failure.
    co_return co_await _rawResponse(method, path, body, true, extraHeaders, allowEmpty, onSuccess);
}

QCoro::Task<Json> ApiClient::_authorizedJson(QByteArray method, QString path, std::optional<Json> body,
                                             HttpHeaders extraHeaders, bool allowEmpty, ResponseHook onSuccess) {
    const HttpResponse response = co_await _authorizedResponse(method, path, body, extraHeaders, allowEmpty, onSuccess);
    co_return decodeJsonObject(response);
}

QCoro::Task<QByteArray> ApiClient::_rawBytes(QString path) {
    HttpHeaders headers = {{"Accept", "image/svg+xml"}};
    if (_tokens) headers.append({"Authorization", "Bearer " + _tokens->viziduToken.toUtf8()});
    const HttpResponse response = co_await _send("GET", path, headers, std::nullopt, true);
    if (!isSuccess(response.status)) throw ApiException(responseErrorCode(response, false), response.status);
    co_return response.body;
}

QCoro::Task<QByteArray> ApiClient::_authorizedBytes(QString path) {
    if (!hasSession()) throw ApiException(QStringLiteral("authentication_required"));
    const QString usedToken = _tokens->viziduToken;
    const std::uint64_t generation = _sessionGeneration;
    try {
        co_return co_await _rawBytes(path);
    } catch (const ApiException& error) {
        if (error.statusCode() != 401) throw;
    }
    co_await _refreshAfterUnauthorized(usedToken);
    _requireSameSession(generation);
    co_return co_await _rawBytes(path);
}

QCoro::Task<void> ApiClient::_refreshAfterUnauthorized(QString failedViziduToken) {
    // Someone else refreshed (or signed out) meanwhile: just retry.
    if (!_tokens || _tokens->viziduToken != failedViziduToken) co_return;
    if (_refreshInFlight) {
        co_await _refreshInFlight->wait();
        co_return;
    }
    const SharedOutcome<void> refresh = SharedOutcome<void>::start(_performRefresh());
    _refreshInFlight = refresh;
    std::exception_ptr failure;
    try {
        co_await refresh.wait();
    } catch (...) {
        failure = std::current_exception();
    }
    if (_refreshInFlight && _refreshInFlight->sameAs(refresh)) _refreshInFlight.reset();
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> ApiClient::_performRefresh() {
    if (!_tokens) throw ApiException(QStringLiteral("invalid_refresh_token"));
    const SessionTokens previous = *_tokens;
    const std::uint64_t generation = _sessionGeneration;
    const ClientMetadata metadata = co_await _loadMetadata();
    // Signed out or in again meanwhile: the session to refresh is gone.
    if (generation != _sessionGeneration) co_return;
    const bool mobile = previous.mode == QLatin1String("mobile");

    std::optional<SessionTokens> next;
    bool refused = false;
    std::exception_ptr failure;
    try {
        std::optional<QString> cookie;
        Json answer;
        if (mobile) {
            Json body = Json::object();
            body["refresh_token"] = previous.refreshToken.toStdString();
            body["installation_id"] = metadata.installationId.toStdString();
            body["device_name"] = metadata.deviceName.toStdString();
            body["os_version"] = metadata.osVersion.toStdString();
            body["app_version"] = metadata.appVersion.toStdString();
            answer = co_await _rawJson("POST", QStringLiteral("/api/v1/mobile/auth/refresh"), body);
        } else {
            HttpHeaders headers = {{"X-Quorix-Web-App", "1"}};
            // The refresh cookie is ours to send: this client keeps no cookie
            // jar, so without it the service could never refresh a session
            // (and would sign the user out at the second token expiry).
            headers.append({"Cookie", previous.refreshToken.toUtf8()});
            answer = co_await _rawJson("POST", QStringLiteral("/api/v1/auth/web/refresh"), std::nullopt, false,
                                       headers, false, [&cookie](const HttpResponse& response) {
                                           cookie = webCookieFromSetCookie(QString::fromLatin1(response.setCookie));
                                       });
        }
        SessionTokens tokens;
        tokens.viziduToken = jsonTextOr(answer, "vizidu_token", QString());
        tokens.refreshToken = mobile ? jsonTextOr(answer, "refresh_token", QString())
                                     : cookie.value_or(previous.refreshToken);
        tokens.expiresIn = jsonInt(jsonMember(answer, "expires_in"));
        tokens.mode = previous.mode;
        if (!tokens.isValid()) throw ApiException(QStringLiteral("invalid_refresh_token"));
        next = tokens;
    } catch (const ApiException& error) {
        refused = error.statusCode() == 401 || error.code() == QLatin1String("invalid_refresh_token");
        failure = std::current_exception();
    }
    // The answer speaks for the session it was asked for; after a sign-out
    // or another sign-in it must neither end nor bring back anything.
    const bool sameSession = generation == _sessionGeneration;
    if (failure) {
        // A refused refresh ends the session for good; any other failure
        // (network, time-out, 5xx) keeps it so a later request may retry.
        if (refused && sameSession) co_await _endSession();
        std::rethrow_exception(failure);
    }
    if (!sameSession) co_return;
    _tokens = next;
    co_await _persistSession(*next);
}

QCoro::Task<void> ApiClient::_persistSession(SessionTokens tokens) {
    try {
        co_await withTimeLimit(_store->writeSession(std::move(tokens)), _options.persistLimit);
    } catch (...) {
        // The session stays valid for this run even when it cannot be kept.
    }
}

QCoro::Task<ClientMetadata> ApiClient::_loadMetadata() {
    try {
        co_return co_await withTimeLimit(_metadataProvider->load(), _options.metadataLimit);
    } catch (const UnsupportedPlatformError&) {
        throw ApiException(QStringLiteral("unsupported_platform"));
    } catch (const std::exception&) {
        throw ApiException(QStringLiteral("client_setup_error"));
    }
}

QCoro::Task<void> ApiClient::_startSession(SessionTokens tokens) {
    _forgetCurrentVpnDeviceCache();
    _tokens = tokens;
    ++_sessionGeneration;
    // A refresh still running belongs to the previous account; this one
    // must start its own when it needs one.
    _refreshInFlight.reset();
    co_await _persistSession(std::move(tokens));
}

QCoro::Task<void> ApiClient::_endSession() {
    _tokens.reset();
    ++_sessionGeneration;
    _refreshInFlight.reset();
    _forgetCurrentVpnDeviceCache();
    co_await _store->clearSession();
}

void ApiClient::_forgetCurrentVpnDeviceCache() {
    _currentVpnDeviceEtag.reset();
    _currentVpnDeviceCache.reset();
}

void ApiClient::_requireSameSession(std::uint64_t generation) const {
    if (generation != _sessionGeneration) throw ApiException(QStringLiteral("authentication_required"));
}

void ApiClient::_requireMobileSessionManagement() const {
    if (!supportsMobileSessions()) throw ApiException(QStringLiteral("mobile_sessions_unsupported"));
}
