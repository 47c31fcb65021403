#include "external_navigation.h"

#include "build_settings.h"

#include <QUrlQuery>

using quorix::toolkit::EncodableMap;
using quorix::toolkit::EncodableValue;

namespace {

const QString kHttps = QStringLiteral("https");
const QString kKaring = QStringLiteral("karing");
const QString kKaringImportHost = QStringLiteral("install-config");
// The name Karing shows for an imported configuration.
const QString kKaringConfigurationName = QStringLiteral("Quorix Vezuzi Vizidu");
// Karing registers this address; asking whether it can be launched tells
// whether Karing is installed.
const QString kKaringProbeUri = QStringLiteral("karing://connect");

bool isHttpsWithHost(const QUrl& uri) { return uri.isValid() && uri.scheme() == kHttps && !uri.host().isEmpty(); }

// Everything but the unreserved characters encoded: QUrlQuery alone leaves
// "+" raw, which form-style readers (Karing's among them) take for a blank.
QString encodeQueryValue(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

}  // namespace

bool isSafeExternalUri(const QUrl& uri) {
    if (!uri.isValid()) return false;
    if (uri.scheme() == kHttps) return !uri.host().isEmpty();
    if (uri.scheme() == kKaring) {
        if (uri.host() != kKaringImportHost) return false;
        // A missing "url" reads as an empty text, which is no address.
        const QString target = QUrlQuery(uri).queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded);
        return isHttpsWithHost(QUrl(target));
    }
    return false;
}

QUrl buildKaringImportUri(const QString& url) {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("url"), encodeQueryValue(url));
    query.addQueryItem(QStringLiteral("name"), encodeQueryValue(kKaringConfigurationName));
    QUrl uri;
    uri.setScheme(kKaring);
    uri.setHost(kKaringImportHost);
    uri.setQuery(query);
    return uri;
}

PlatformExternalNavigation::PlatformExternalNavigation(quorix::toolkit::BinaryMessenger& messenger)
    : _channel(messenger, kChannelName) {}

QCoro::Task<bool> PlatformExternalNavigation::openUri(QUrl uri) {
    // Refused here, before anything reaches the platform.
    if (!isSafeExternalUri(uri)) co_return false;
    const bool launched = co_await askLauncher("launch", uri.toString(QUrl::FullyEncoded));
    co_return launched;
}

QCoro::Task<bool> PlatformExternalNavigation::isKaringInstalled() {
    const bool installed = co_await askLauncher("canLaunch", kKaringProbeUri);
    co_return installed;
}

QUrl PlatformExternalNavigation::karingDownloadUri() const {
    static const QUrl page(QString::fromUtf8(quorix::build_settings::karingDownloadPage.data(),
                                             qsizetype(quorix::build_settings::karingDownloadPage.size())));
    return page;
}

QCoro::Task<bool> PlatformExternalNavigation::askLauncher(std::string method, QString url) {
    // Arguments are built before the co_await: GCC 12 miscompiles braced
    // initialisers with string literals inside a co_await expression.
    EncodableMap arguments;
    arguments.emplace("url", url.toStdString());
    EncodableValue reply;
    try {
        reply = co_await _channel.invokeMethod(std::move(method), std::move(arguments));
    } catch (...) {
        // A launcher that fails, is missing or was dropped opened nothing.
        co_return false;
    }
    const bool* answer = reply.getIf<bool>();
    const bool launched = answer != nullptr && *answer;
    co_return launched;
}

namespace {

QCoro::Task<bool> openKeepingAlive(std::shared_ptr<ExternalNavigation> navigation, QUrl uri) {
    const bool opened = co_await navigation->openUri(std::move(uri));
    co_return opened;
}

QCoro::Task<bool> probeKeepingAlive(std::shared_ptr<ExternalNavigation> navigation) {
    const bool installed = co_await navigation->isKaringInstalled();
    co_return installed;
}

}  // namespace

ExternalNavigationObject::ExternalNavigationObject(std::shared_ptr<ExternalNavigation> navigation, QObject* parent)
    : QObject(parent), _navigation(std::move(navigation)) {}

QCoro::QmlTask ExternalNavigationObject::openUri(const QString& uri) { return openKeepingAlive(_navigation, QUrl(uri)); }

QCoro::QmlTask ExternalNavigationObject::isKaringInstalled() { return probeKeepingAlive(_navigation); }

QString ExternalNavigationObject::buildKaringImportUri(const QString& url) const {
    return ::buildKaringImportUri(url).toString(QUrl::FullyEncoded);
}

QString ExternalNavigationObject::karingDownloadUriText() const {
    return _navigation->karingDownloadUri().toString(QUrl::FullyEncoded);
}
