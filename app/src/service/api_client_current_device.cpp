// The current-VPN-device calls: which route this session uses, the
// conditional fetch with its entity tag, and the binding.
#include "api_client.h"

namespace {
// Namespace-scope strings built with QStringLiteral, so handing them to a request record shares
// the same data instead of building the path again.
const QString kMobileRoute = QStringLiteral("/api/v1/mobile/current-vpn-device");
const QString kDesktopRoute = QStringLiteral("/api/v1/desktop/current-vpn-device");
}  // namespace

// The mode of the tokens held decides the route, not the stored metadata. A "mobile" session
// returns at once with the fixed platform "android" and no extra headers; a "web" session needs
// the client metadata as well. Having no tokens gives an empty mode, which ends in
// "authentication_required" like an unknown mode does.
QCoro::Task<ApiClient::CurrentVpnDeviceRequest> ApiClient::_currentVpnDeviceRequest() {
    const QString mode = _tokens ? _tokens->mode : QString();
    if (mode == QLatin1String("mobile")) co_return CurrentVpnDeviceRequest{kMobileRoute, QStringLiteral("android"), {}};
    if (mode != QLatin1String("web")) throw ApiException(QStringLiteral("authentication_required"));

    const ClientMetadata metadata = co_await _loadMetadata();
    // A web session is only accepted here when the metadata says web too and names the platform
    // this program runs on, because that platform later decides which devices are kept.
    if (metadata.authMode != QLatin1String("web") || metadata.platform != platform_info::platformValue()) {
        throw ApiException(QStringLiteral("unsupported_platform"));
    }
    // Checked before the id is put into a request header below, so a malformed one stops the call
    // without a request.
    if (!isValidInstallationUuid(metadata.installationId)) {
        throw ApiException(QStringLiteral("invalid_installation_id"));
    }
    co_return CurrentVpnDeviceRequest{
        kDesktopRoute, metadata.platform,
        {{"X-Quorix-Web-App", "1"}, {"X-Quorix-Installation-Id", metadata.installationId.toUtf8()}}};
}

// Treats the two parts of the state differently: a bound device of another platform is an error,
// while candidates of another platform are just dropped. Only the record's side is lower-cased, so
// `platform` has to arrive in lower case: "Android" matches "android", but nothing would match a
// `platform` of "Android".
CurrentVpnDeviceState ApiClient::_restrictCurrentVpnDevice(const CurrentVpnDeviceState& state,
                                                          const QString& platform) {
    if (state.device() && state.device()->platform().toLower() != platform) {
        throw ApiException(QStringLiteral("vpn_device_platform_mismatch"));
    }
    QList<CurrentVpnDeviceCandidate> candidates;
    for (const CurrentVpnDeviceCandidate& candidate : state.candidates()) {
        if (candidate.platform().toLower() == platform) candidates.append(candidate);
    }
    return state.withCandidates(std::move(candidates));
}

QCoro::Task<CurrentVpnDeviceState> ApiClient::getCurrentVpnDevice() {
    // Taken before the first co_await, because a sign-in or sign-out can happen during any
    // suspension below.
    const std::uint64_t generation = _sessionGeneration;
    const CurrentVpnDeviceRequest route = co_await _currentVpnDeviceRequest();
    HttpHeaders headers = route.headers;
    if (_currentVpnDeviceEtag) headers.append({"If-None-Match", _currentVpnDeviceEtag->toUtf8()});

    std::optional<QString> etag;
    Json answer;
    bool notModified = false;
    try {
        answer = co_await _authorizedJson("GET", route.path, std::nullopt, headers, false,
                                          [&etag](const HttpResponse& response) {
                                              if (response.etag) etag = QString::fromLatin1(*response.etag);
                                          });
    } catch (const ApiException& error) {
        // A 304 has no state of its own and is only an answer when a cached state exists to stand
        // in for it; otherwise it goes to the caller like any other error.
        if (error.statusCode() != 304 || !_currentVpnDeviceCache) throw;
        notModified = true;
    }
    // The cache may now hold another account's device, and this answer must
    // not become that account's cache.
    _requireSameSession(generation);
    // An explicit copy: QCoro 0.8 moves from any non-const lvalue given to co_return.
    if (notModified) co_return CurrentVpnDeviceState(*_currentVpnDeviceCache);

    // Restricting comes before caching, so a later 304 returns an already filtered state, and a
    // platform mismatch throws before the tag or the cache is touched.
    CurrentVpnDeviceState state = _restrictCurrentVpnDevice(CurrentVpnDeviceState::fromJson(answer), route.platform);
    if (etag) _currentVpnDeviceEtag = etag;
    _currentVpnDeviceCache = state;
    co_return state;
}

// The answer to the PUT is discarded; the state returned comes from the GET that follows, with its
// platform check. An exception from here therefore does not prove that the binding was refused.
QCoro::Task<CurrentVpnDeviceState> ApiClient::bindCurrentVpnDevice(QString vpnDeviceId) {
    const CurrentVpnDeviceRequest route = co_await _currentVpnDeviceRequest();
    Json body = Json::object();
    body["vpn_device_id"] = vpnDeviceId.toStdString();
    const std::uint64_t generation = _sessionGeneration;
    co_await _authorizedJson("PUT", route.path, body, route.headers, true);
    // The binding changed what the service would answer; ask afresh, but
    // only for the account that made it.
    _forgetCurrentVpnDeviceCache();
    _requireSameSession(generation);
    co_return co_await getCurrentVpnDevice();
}
