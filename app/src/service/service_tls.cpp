/*
 * Adds the extra CA file to a copy of Qt's default TLS configuration, built once and reused for
 * later requests.
 */
#include "service_tls.h"

#include <QSslCertificate>

void ServiceTls::applyTo(QNetworkRequest& request) {
    // The request then keeps Qt's default configuration.
    if (_extraCaFile.isEmpty()) return;
    if (!_configuration) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(QSslCertificate::fromPath(_extraCaFile));
        _configuration = configuration;
    }
    request.setSslConfiguration(*_configuration);
}
