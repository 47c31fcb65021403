// The TLS trust of the service's requests: the system's authorities, plus
// the build's extra CA file where it names one (trusted in addition, never
// instead). Built at the first request rather than at start: reading the
// CA file loads the TLS backend and the system's certificates, which the
// first screen does not need.
#pragma once

#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QString>

#include <optional>

class ServiceTls {
public:
    explicit ServiceTls(QString extraCaFile = {}) : _extraCaFile(std::move(extraCaFile)) {}

    void applyTo(QNetworkRequest& request);

private:
    QString _extraCaFile;
    std::optional<QSslConfiguration> _configuration;
};
