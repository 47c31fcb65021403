// Client of the tunnel runtime's local control API: picks the API's address
// and secret before the tunnel starts, writes them into the configuration,
// then reads statistics and switches the route selector while it runs.
#pragma once

#include "vpn_runtime_snapshot.h"

#include <QByteArray>
#include <QCoroTask>
#include <QSet>
#include <QString>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

class QNetworkAccessManager;
class QNetworkReply;

// A failed control API call. Carries only what is safe to log: the stage, a
// class of failure and an HTTP status, never the secret, an address or a body.
class WindowsRuntimeApiException : public std::exception {
public:
    WindowsRuntimeApiException(QString stage, QString errorClass, std::optional<int> statusCode = std::nullopt);

    // "proxies", "connections", or "request" for outbound switching.
    const QString& stage() const { return _stage; }
    // "http_status", "invalid_json", "timeout", "socket", "http_transport" or "transport".
    const QString& errorClass() const { return _errorClass; }
    // Only for "http_status".
    std::optional<int> statusCode() const { return _statusCode; }
    // "stage=proxies;class=http_status;status=401"
    const QString& safeDiagnostic() const { return _safeDiagnostic; }
    QString toString() const;
    const char* what() const noexcept override { return _what.c_str(); }

private:
    QString _stage;
    QString _errorClass;
    std::optional<int> _statusCode;
    QString _safeDiagnostic;
    std::string _what;
};

// A configuration text that is not a JSON object.
class VpnRuntimeFormatException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class WindowsClashRuntimeClient {
public:
    // Reserves a free loopback port (bound, read, released) and makes a new
    // secret. Every tunnel gets its own client.
    static QCoro::Task<std::unique_ptr<WindowsClashRuntimeClient>> create();

    ~WindowsClashRuntimeClient();
    WindowsClashRuntimeClient(const WindowsClashRuntimeClient&) = delete;
    WindowsClashRuntimeClient& operator=(const WindowsClashRuntimeClient&) = delete;

    int port() const { return _port; }
    // URL-safe Base64 of 32 random bytes, with padding (44 characters).
    const QString& secret() const { return _secret; }

    // The configuration with experimental.clash_api set to this client's
    // address and secret, compact. Throws VpnRuntimeFormatException when the
    // text is not a JSON object.
    std::string attachToConfig(const std::string& config) const;

    // The tunnel is up: restart the connected clock and the rate samples.
    void markConnected();
    // Stops the clock and aborts requests in flight; later calls fail.
    void close();

    // Throws WindowsRuntimeApiException.
    QCoro::Task<VpnRuntimeSnapshot> snapshot();
    // Switches "quorix-route" to the tag ("quorix-auto" or a node tag; any
    // other tag is a caller fault, std::invalid_argument). Throws
    // WindowsRuntimeApiException.
    QCoro::Task<void> selectOutbound(QString tag);

private:
    WindowsClashRuntimeClient(int port, QString secret);

    QCoro::Task<QByteArray> _request(QByteArray method, QString path, std::optional<QByteArray> body,
                                     QString stage = QStringLiteral("request"));
    QCoro::Task<nlohmann::json> _getJson(QString path, QString stage);
    void _sampleRates(std::int64_t uploadTotal, std::int64_t downloadTotal, std::int64_t& uploadRate,
                      std::int64_t& downloadRate);

    using Clock = std::chrono::steady_clock;

    int _port;
    QString _secret;
    std::unique_ptr<QNetworkAccessManager> _httpClient;
    QSet<QNetworkReply*> _inFlight;
    bool _closed = false;
    std::optional<Clock::time_point> _connectedSince;
    std::chrono::milliseconds _connectedDurationAtClose{0};
    std::int64_t _lastUploadTotal = 0;
    std::int64_t _lastDownloadTotal = 0;
    std::optional<Clock::time_point> _lastSampleTime;
};
