// Feeds arbitrary text to the verified-address link check. It never throws;
// an accepted link must be one of the two documented forms (no user
// information, fragment or foreign port, only "status" and "code" in the
// query), and its fully encoded form must be accepted too.
#include "app_links.h"

#include <build_settings.h>

#include <QUrl>
#include <QUrlQuery>

#include <cstdint>
#include <cstdlib>

namespace {

void checkAccepted(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    const QString serviceHost = QString::fromUtf8(quorix::build_settings::serviceHost.data(),
                                                  static_cast<qsizetype>(quorix::build_settings::serviceHost.size()))
                                    .toLower();
    const bool appLink = url.scheme() == QStringLiteral("quorix") && url.host() == QStringLiteral("verified");
    const bool servicePage = url.scheme() == QStringLiteral("https") && url.host() == serviceHost;
    if (!url.isValid() || !(appLink || servicePage) || !url.userInfo().isEmpty() || !url.fragment().isEmpty()) {
        std::abort();
    }
    if (url.port() != -1 && !(servicePage && url.port() == 443)) std::abort();
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        // "a&&b" holds an empty item, which the check skips.
        if (key.isEmpty() && value.isEmpty()) continue;
        // Form decoding turns "+" into a blank before the key is compared.
        const QString name = QString(key).replace(u'+', u' ');
        if (name != QStringLiteral("status") && name != QStringLiteral("code")) std::abort();
    }
    // The same link written out in full is the same link.
    if (!VerifiedAppLink::parse(url.toString(QUrl::FullyEncoded))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (VerifiedAppLink::parse(text)) checkAccepted(text);
    if (VerifiedAppLink::parse(std::nullopt)) std::abort();
    return 0;
}
