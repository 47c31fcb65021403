/*
 * Speaks HTTP to the tunnel runtime's control API on loopback and turns its replies into
 * VpnRuntimeSnapshot values. create() picks the port and secret, and attachToConfig() writes both
 * into the configuration, which has to happen before the runtime starts with it. Each call then
 * goes through _request(), which sends the secret, enforces the time limits and sorts failures
 * into classes. markConnected() starts the connected clock and clears the baseline that successive
 * snapshots use for their transfer rates. close() is final: it freezes the clock, aborts what is
 * under way and makes later requests throw.
 */
#include "embedded_vpn_runtime_client.h"

#include "vpn_outbound_tags.h"

#include <QCoroNetworkReply>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>

#include <array>
#include <cmath>
#include <limits>

namespace {

// Loopback API: a reply head that takes longer than this means the runtime
// is stuck, not slow.
constexpr std::chrono::milliseconds kResponseHeadTimeout{4000};
// A loopback connect completes at once or is refused; one still pending
// after this (a runtime that listens but no longer accepts) is a socket
// failure, reported well before the head limit.
constexpr std::chrono::milliseconds kConnectTimeout{2000};
constexpr int kSecretBytes = 32;

// The generator fills whole 32-bit words, so kSecretBytes must stay a multiple of four: 32 bytes
// are 8 words. The Base64 text is plain ASCII, so it passes unchanged into both the JSON
// configuration and the request header.
QString makeSecret() {
    std::array<quint32, kSecretBytes / sizeof(quint32)> words{};
    QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    const QByteArray bytes(reinterpret_cast<const char*>(words.data()), kSecretBytes);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding));
}

// Which class of failure a finished reply without a usable status was.
QString transportClass(QNetworkReply::NetworkError error, bool timedOut) {
    // The flag is needed because a reply aborted by our own timer reports a cancelled operation,
    // not a time-out.
    if (timedOut || error == QNetworkReply::TimeoutError) {
        return QStringLiteral("timeout");
    }
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return QStringLiteral("socket");
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::UnknownServerError:
        return QStringLiteral("http_transport");
    default:
        return QStringLiteral("transport");
    }
}

bool isStrictUtf8(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end of the body an error; otherwise the decoder
    // would keep it and wait for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() does its work only when its result is converted to a QString, so hasError() means
    // nothing without this otherwise unused text.
    const QString text = decoder.decode(bytes);
    Q_UNUSED(text);
    return !decoder.hasError();
}

// The text form of a reply value: text as it is, numbers and booleans as
// JSON writes them; null, lists and objects are no tag at all.
std::optional<QString> textOf(const nlohmann::json& value) {
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    if (value.is_number() || value.is_boolean()) {
        return QString::fromStdString(value.dump());
    }
    return std::nullopt;
}

// Reads which member a proxy group currently uses. A missing group, a missing "now" or a text that
// acceptsTag() refuses gives no tag, so a malformed reply never fails the whole snapshot.
std::optional<QString> nowOf(const nlohmann::json& proxies, const QString& tag) {
    const auto entry = proxies.find(tag.toStdString());
    if (entry == proxies.end() || !entry->is_object()) {
        return std::nullopt;
    }
    const auto now = entry->find("now");
    if (now == entry->end()) {
        return std::nullopt;
    }
    auto text = textOf(*now);
    if (text && VpnRuntimeSnapshot::acceptsTag(*text)) {
        return text;
    }
    return std::nullopt;
}

// Fractions are cut, not rounded: 1536.9 becomes 1536. A missing or non-numeric value counts as 0.
std::int64_t truncatedOrZero(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) {
        return 0;
    }
    if (it->is_number_integer()) {
        return it->get<std::int64_t>();
    }
    const double value = std::trunc(it->get<double>());
    // The limit lies just under the largest 64-bit value, about 9.22e18, since casting a larger
    // double is undefined behaviour.
    return std::isfinite(value) && std::abs(value) < 9.2e18 ? static_cast<std::int64_t>(value) : 0;
}

// The delay of the newest test, when that test succeeded.
std::optional<int> latencyOf(const nlohmann::json& entry) {
    const auto history = entry.find("history");
    if (history == entry.end() || !history->is_array() || history->empty()) {
        return std::nullopt;
    }
    const auto& last = history->back();
    if (!last.is_object()) {
        return std::nullopt;
    }
    const auto delay = last.find("delay");
    if (delay == last.end() || !delay->is_number()) {
        return std::nullopt;
    }
    const double value = delay->get<double>();
    // A delay of 0 counts as a failed test. The upper limit keeps the cast within int, and a delay
    // of 84.7 becomes 84.
    if (!(value > 0) || value >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// (current − last) / seconds, rounded half away from zero, never negative.
std::int64_t rateOf(std::int64_t current, std::int64_t last, double seconds) {
    // 3000 more bytes in 2 seconds give 1500 per second. A total that fell, as after a counter
    // restart, gives a negative rate and so 0. The caller must pass more than zero seconds.
    const double rate = std::round(static_cast<double>(current - last) / seconds);
    return rate > 0 ? static_cast<std::int64_t>(rate) : 0;
}

}  // namespace

WindowsRuntimeApiException::WindowsRuntimeApiException(QString stage, QString errorClass,
                                                       std::optional<int> statusCode)
    : _stage(std::move(stage)), _errorClass(std::move(errorClass)), _statusCode(statusCode) {
    _safeDiagnostic = QStringLiteral("stage=") + _stage + QStringLiteral(";class=") + _errorClass;
    if (_statusCode) {
        _safeDiagnostic += QStringLiteral(";status=") + QString::number(*_statusCode);
    }
    // Has to come after the diagnostic is complete, because toString() reads it. The text is
    // stored because what() hands out a pointer into it and may not throw.
    _what = toString().toStdString();
}

QString WindowsRuntimeApiException::toString() const {
    return QStringLiteral("WindowsRuntimeApiException(") + _safeDiagnostic + QLatin1Char(')');
}

QCoro::Task<std::unique_ptr<WindowsClashRuntimeClient>> WindowsClashRuntimeClient::create() {
    int port = 0;
    {
        // The inner block matters: leaving it closes this server, so the port is free for the
        // runtime to bind.
        QTcpServer reservation;
        // Port 0 lets the system choose a free port, which serverPort() then reports.
        if (!reservation.listen(QHostAddress::LocalHost, 0)) {
            throw WindowsRuntimeApiException(QStringLiteral("request"), QStringLiteral("socket"));
        }
        port = reservation.serverPort();
    }
    co_return std::unique_ptr<WindowsClashRuntimeClient>(new WindowsClashRuntimeClient(port, makeSecret()));
}

WindowsClashRuntimeClient::WindowsClashRuntimeClient(int port, QString secret)
    : _port(port), _secret(std::move(secret)), _httpClient(std::make_unique<QNetworkAccessManager>()) {
    // The API is on loopback; a system proxy must never see the secret.
    _httpClient->setProxy(QNetworkProxy::NoProxy);
    // A redirect isn't followed, so the secret stays with this address. Its 3xx status falls
    // outside 200 to 299 and is reported as "http_status".
    _httpClient->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

// Runs before the members are destroyed, so the network manager and its replies still exist when
// they are aborted.
WindowsClashRuntimeClient::~WindowsClashRuntimeClient() { close(); }

std::string WindowsClashRuntimeClient::attachToConfig(const std::string& config) const {
    // With exceptions switched off, a text that can't be parsed comes back as discarded and gets
    // the same error as JSON that isn't an object. The ordered type keeps the keys in their given
    // order.
    auto root = nlohmann::ordered_json::parse(config, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        throw VpnRuntimeFormatException("VPN configuration must be a JSON object");
    }
    // Other experimental settings survive; only clash_api is replaced. An "experimental" value
    // that isn't an object is dropped for a new one.
    nlohmann::ordered_json experimental = nlohmann::ordered_json::object();
    if (const auto it = root.find("experimental"); it != root.end() && it->is_object()) {
        experimental = *it;
    }
    experimental["clash_api"] = {
        {"external_controller", "127.0.0.1:" + std::to_string(_port)},
        {"secret", _secret.toStdString()},
    };
    root["experimental"] = std::move(experimental);
    return root.dump();
}

// Without a last sample time the first snapshot reports rates of 0, instead of taking all bytes so
// far as one burst. It doesn't reopen a closed client.
void WindowsClashRuntimeClient::markConnected() {
    _connectedSince = Clock::now();
    _connectedDurationAtClose = std::chrono::milliseconds{0};
    _lastSampleTime.reset();
    _lastUploadTotal = 0;
    _lastDownloadTotal = 0;
}

void WindowsClashRuntimeClient::close() {
    // On a second close(), such as the destructor's, the clock has already stopped and the frozen
    // duration stays as it was.
    if (_connectedSince) {
        _connectedDurationAtClose =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *_connectedSince);
        _connectedSince.reset();
    }
    _closed = true;
    // Aborting finishes each reply at once; the waiting request sees _closed.
    const auto inFlight = _inFlight;
    // Walks a copy, because a request that resumes during abort() removes its reply from
    // _inFlight.
    for (QNetworkReply* reply : inFlight) {
        reply->abort();
    }
}

// Returns the body of a 2xx reply or throws a WindowsRuntimeApiException with the given stage.
// When several things went wrong, the order of the checks after the wait decides the class:
// connect limit, HTTP status, then transport error, time-out or closing.
QCoro::Task<QByteArray> WindowsClashRuntimeClient::_request(QByteArray method, QString path,
                                                             std::optional<QByteArray> body, QString stage) {
    if (_closed) {
        throw WindowsRuntimeApiException(stage, QStringLiteral("transport"));
    }
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_port) + path));
    request.setRawHeader("authorization", "Bearer " + _secret.toLatin1());
    request.setRawHeader("accept", "application/json");
    if (body) {
        request.setRawHeader("content-type", "application/json; charset=utf-8");
    }
    // A QPointer, because the reply can be deleted during the wait and must then read as null.
    QPointer<QNetworkReply> reply = body ? _httpClient->sendCustomRequest(request, method, *body)
                                         : _httpClient->sendCustomRequest(request, method);
    _inFlight.insert(reply.data());

    bool timedOut = false;
    QTimer headTimer;
    headTimer.setSingleShot(true);
    // The lambda refers to locals of this coroutine. Both timers are such locals too and end with
    // it, so neither can fire later.
    QObject::connect(&headTimer, &QTimer::timeout, reply.data(), [&timedOut, &reply] {
        timedOut = true;
        reply->abort();
    });
    // metaDataChanged means that the reply head has arrived. The limit therefore covers the head
    // alone; a long body isn't cut off by it.
    QObject::connect(reply.data(), &QNetworkReply::metaDataChanged, &headTimer, &QTimer::stop);
    headTimer.start(kResponseHeadTimeout);

    // Qt has no connect time-out of its own. The request is written only
    // once the connection stands (a reused one counts at once), so the
    // connect limit ends when Qt reports it sent.
    bool connectTimedOut = false;
    QTimer connectTimer;
    connectTimer.setSingleShot(true);
    QObject::connect(&connectTimer, &QTimer::timeout, reply.data(), [&connectTimedOut, &reply] {
        connectTimedOut = true;
        reply->abort();
    });
    QObject::connect(reply.data(), &QNetworkReply::requestSent, &connectTimer, &QTimer::stop);
    // A second way to end the connect limit: a head that has arrived proves that the connection
    // stood.
    QObject::connect(reply.data(), &QNetworkReply::metaDataChanged, &connectTimer, &QTimer::stop);
    connectTimer.start(kConnectTimeout);

    co_await reply.data();
    headTimer.stop();
    connectTimer.stop();
    // Checked before any member is touched, since the client may have gone together with the
    // reply.
    if (reply.isNull()) {
        throw WindowsRuntimeApiException(stage, QStringLiteral("transport"));
    }
    _inFlight.remove(reply.data());
    reply->deleteLater();

    // Comes first because the abort shows up as a cancelled operation, which transportClass()
    // would call "transport". A client closed meanwhile skips this and ends below as "transport".
    if (connectTimedOut && !_closed) {
        throw WindowsRuntimeApiException(stage, QStringLiteral("socket"));
    }
    // The status is looked at before the reply's error, because Qt also sets an error for a reply
    // such as 401. Checked the other way round, the code would be lost. After a time-out or
    // close() the status is ignored.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && !timedOut && !_closed) {
        const int code = status.toInt();
        if (code < 200 || code > 299) {
            throw WindowsRuntimeApiException(stage, QStringLiteral("http_status"), code);
        }
    }
    if (reply->error() != QNetworkReply::NoError || timedOut || _closed) {
        const bool aborted = reply->error() == QNetworkReply::OperationCanceledError;
        // An if, not a conditional expression: GCC 12 mishandles class
        // temporaries of one inside a coroutine.
        QString errorClass = transportClass(reply->error(), timedOut);
        if (_closed && !timedOut && aborted) errorClass = QStringLiteral("transport");
        throw WindowsRuntimeApiException(stage, errorClass);
    }
    const QByteArray bytes = reply->readAll();
    // The whole body is checked before any caller parses it; invalid UTF-8 counts as a transport
    // failure, not as invalid JSON.
    if (!isStrictUtf8(bytes)) {
        throw WindowsRuntimeApiException(stage, QStringLiteral("transport"));
    }
    co_return bytes;
}

QCoro::Task<nlohmann::json> WindowsClashRuntimeClient::_getJson(QString path, QString stage) {
    const QByteArray body = co_await _request("GET", path, std::nullopt, stage);
    auto json = nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    // Valid JSON that is a list or a bare value is refused as well, since snapshot() looks up
    // members by name.
    if (json.is_discarded() || !json.is_object()) {
        throw WindowsRuntimeApiException(stage, QStringLiteral("invalid_json"));
    }
    co_return json;
}

// Rates cover the time since the previous snapshot: 1000 more bytes after 500 ms give 1000 / 0.5 =
// 2000 per second. Time is taken in whole milliseconds, so two samples within the same one have 0
// elapsed and report 0 instead of dividing by it. The baseline moves on in either case.
void WindowsClashRuntimeClient::_sampleRates(std::int64_t uploadTotal, std::int64_t downloadTotal,
                                             std::int64_t& uploadRate, std::int64_t& downloadRate) {
    const auto now = Clock::now();
    double elapsedSeconds = 0;
    if (_lastSampleTime) {
        elapsedSeconds =
            static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now - *_lastSampleTime).count()) /
            1000.0;
    }
    uploadRate = elapsedSeconds > 0 ? rateOf(uploadTotal, _lastUploadTotal, elapsedSeconds) : 0;
    downloadRate = elapsedSeconds > 0 ? rateOf(downloadTotal, _lastDownloadTotal, elapsedSeconds) : 0;
    _lastSampleTime = now;
    _lastUploadTotal = uploadTotal;
    _lastDownloadTotal = downloadTotal;
}

// Asks twice, one request after the other. If either fails, the exception leaves before
// _sampleRates() runs, so the next rate is measured from the last snapshot that succeeded.
QCoro::Task<VpnRuntimeSnapshot> WindowsClashRuntimeClient::snapshot() {
    const nlohmann::json proxiesReply = co_await _getJson(QStringLiteral("/proxies"), QStringLiteral("proxies"));
    const nlohmann::json connectionsReply =
        co_await _getJson(QStringLiteral("/connections"), QStringLiteral("connections"));

    // Static so that the reference below has something lasting to bind to when the reply has no
    // usable "proxies" object.
    static const nlohmann::json kNoProxies = nlohmann::json::object();
    const auto proxiesIt = proxiesReply.find("proxies");
    const nlohmann::json& proxies =
        proxiesIt != proxiesReply.end() && proxiesIt->is_object() ? *proxiesIt : kNoProxies;

    VpnRuntimeSnapshot::Fields f;
    f.routeSelectionTag = nowOf(proxies, QLatin1String(vpn_outbound_tags::routeSelector));
    f.actualOutboundTag = f.routeSelectionTag;
    // The selector may point at the automatic group, which is no node itself, so one more step
    // finds the node in use. With the selector on "quorix-auto" and that group on "quorix-node-3",
    // the route tag is the former and the actual outbound the latter.
    if (f.routeSelectionTag == QLatin1String(vpn_outbound_tags::autoGroup)) {
        f.actualOutboundTag = nowOf(proxies, QLatin1String(vpn_outbound_tags::autoGroup));
    }
    for (const auto& [key, entry] : proxies.items()) {
        const QString tag = QString::fromStdString(key);
        if (tag.startsWith(QLatin1String(vpn_outbound_tags::nodePrefix)) && entry.is_object()) {
            // A node without a successful newest test is still entered, with an empty latency.
            f.nodeLatencyMs.insert(tag, latencyOf(entry));
        }
    }
    f.uplinkTotalBytes = truncatedOrZero(connectionsReply, "uploadTotal");
    f.downlinkTotalBytes = truncatedOrZero(connectionsReply, "downloadTotal");
    _sampleRates(f.uplinkTotalBytes, f.downlinkTotalBytes, f.uplinkBytesPerSecond, f.downlinkBytesPerSecond);
    const auto connections = connectionsReply.find("connections");
    f.activeConnections =
        connections != connectionsReply.end() && connections->is_array() ? static_cast<std::int64_t>(connections->size()) : 0;
    // Runs on while connected, keeps the frozen value after close() and is 0 before
    // markConnected().
    f.connectedDuration = _connectedSince ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                                Clock::now() - *_connectedSince)
                                          : _connectedDurationAtClose;
    f.trafficAvailable = true;
    co_return VpnRuntimeSnapshot(std::move(f));
}

QCoro::Task<void> WindowsClashRuntimeClient::selectOutbound(QString tag) {
    // Refused before anything is sent. Only the prefix of a node tag is checked; whether that node
    // exists is for the runtime to say.
    if (tag != QLatin1String(vpn_outbound_tags::autoGroup) && !tag.startsWith(QLatin1String(vpn_outbound_tags::nodePrefix))) {
        throw std::invalid_argument("Invalid argument (outboundTag): not a route selector member");
    }
    const nlohmann::json body{{"name", tag.toStdString()}};
    // The path names the selector and the body the member it should use. No stage is passed, so
    // failures carry the default "request". The reply's body is ignored, as any 2xx status counts
    // as success.
    co_await _request("PUT", QStringLiteral("/proxies/") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(vpn_outbound_tags::routeSelector))),
                      QByteArray::fromStdString(body.dump()));
}
