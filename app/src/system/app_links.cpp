/*
 * Accepts email-verification links from the platform and passes them to a single handler. Links
 * come in two ways, as the one the app was started with and as later events, and both go through
 * the same strict parse, which drops whatever does not fit. A link that arrives before a handler
 * is set waits in a single slot until setHandler collects it.
 */
#include "app_links.h"

#include <build_settings.h>

#include <QRegularExpression>
#include <QUrl>

namespace {

// One query item, form-decoded: "+" is a blank, then percent escapes.
QString formDecoded(QString text) {
    // The blanks must come first: "a%2Bb+c" becomes "a+b c", whereas decoding the escapes first
    // would turn the escaped plus into a blank too.
    text.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QUrl::fromPercentEncoding(text.toUtf8());
}

bool isServicePage(const QUrl& url) {
    // QUrl gives the host in lower case, so the configured one is lowered to match.
    const QString serviceHost = QString::fromUtf8(quorix::build_settings::serviceHost.data(),
                                                  static_cast<qsizetype>(quorix::build_settings::serviceHost.size()))
                                    .toLower();
    return url.scheme() == QStringLiteral("https") && url.host() == serviceHost &&
           url.path(QUrl::FullyEncoded) == QStringLiteral("/app/android/verified");
}

bool isAppLink(const QUrl& url) {
    const QString path = url.path(QUrl::FullyEncoded);
    return url.scheme() == QStringLiteral("quorix") && url.host() == QStringLiteral("verified") &&
           (path.isEmpty() || path == QStringLiteral("/"));
}

}  // namespace

// Both query items are optional, but an unknown key rejects the whole link. A repeated key takes
// its last value.
std::optional<VerifiedAppLink> VerifiedAppLink::parse(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
    if (!url.userInfo().isEmpty() || !url.fragment().isEmpty()) return std::nullopt;
    // The default port of https written out is no port at all.
    const int port = url.port();
    if (port != -1 && !(port == 443 && url.scheme() == QStringLiteral("https"))) return std::nullopt;
    if (!isServicePage(url) && !isAppLink(url)) return std::nullopt;

    std::optional<QString> status;
    std::optional<QString> code;
    // Splitting the still encoded query keeps an escaped "&" or "=" inside its value; each part is
    // decoded afterwards.
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString& item : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        const QString key = formDecoded(equals < 0 ? item : item.left(equals));
        // A bare "status" without "=" gets an empty value and so fails the check below, as does a
        // bare "code".
        const QString value = equals < 0 ? QString() : formDecoded(item.mid(equals + 1));
        if (key == QStringLiteral("status")) {
            status = value;
        } else if (key == QStringLiteral("code")) {
            code = value;
        } else {
            return std::nullopt;
        }
    }
    if (status && *status != QStringLiteral("email_verified")) return std::nullopt;
    static const QRegularExpression codeForm(QStringLiteral("^[A-Za-z0-9_-]{8,128}$"));
    if (code && !codeForm.match(*code).hasMatch()) return std::nullopt;
    // The link carries the text as received, not the decoded items.
    return VerifiedAppLink{*text};
}

NativeAppLinkSource::NativeAppLinkSource(quorix::toolkit::BinaryMessenger& messenger)
    : _channel(messenger, kChannelName), _events(messenger, kEventsChannelName) {}

QCoro::Task<std::optional<QString>> NativeAppLinkSource::initialLink() {
    const quorix::toolkit::EncodableValue reply = co_await _channel.invokeMethod("getInitialLink");
    if (const auto* text = reply.getIf<std::string>()) co_return QString::fromStdString(*text);
    co_return std::nullopt;
}

std::unique_ptr<quorix::toolkit::EventSubscription> NativeAppLinkSource::links(
    std::function<void(const QString&)> onLink) {
    quorix::toolkit::EventHandlers handlers;
    // Events that hold anything but a string are dropped.
    handlers.onEvent = [onLink = std::move(onLink)](const quorix::toolkit::EncodableValue& event) {
        if (const auto* text = event.getIf<std::string>()) onLink(QString::fromStdString(*text));
    };
    // Error events carry nothing we could use.
    handlers.onError = [](const quorix::toolkit::PlatformException&) {};
    return _events.listen(std::move(handlers));
}

AppLinkController::AppLinkController(std::unique_ptr<AppLinkSource> source) : _source(std::move(source)) {}

AppLinkController::~AppLinkController() {
    *_alive = false;
    dispose();
}

QCoro::Task<void> AppLinkController::initialize() {
    // Listening starts before the initial link is asked for, so a link that arrives during that
    // wait is not missed.
    _subscription = _source->links([this](const QString& text) { _accept(text); });
    // These copies live in the coroutine's frame: the controller may be destroyed during the wait,
    // and the flag then tells that its members must not be touched.
    const std::shared_ptr<bool> alive = _alive;
    const std::shared_ptr<AppLinkSource> source = _source;
    std::optional<QString> initial;
    try {
        initial = co_await source->initialLink();
    } catch (const quorix::toolkit::PlatformException&) {
        co_return;
    } catch (const quorix::toolkit::MissingPluginException&) {
        co_return;
    }
    if (*alive) _accept(initial);
}

void AppLinkController::setHandler(Handler handler) {
    _handler = std::move(handler);
    if (_handler && _pendingLink) {
        const VerifiedAppLink link = *_pendingLink;
        // The slot is emptied before the call, so a handler that calls setHandler again does not
        // get the same link twice.
        _pendingLink.reset();
        _handler(link);
    }
}

void AppLinkController::dispose() {
    if (_subscription) _subscription->cancel();
}

void AppLinkController::_accept(const std::optional<QString>& text) {
    const auto link = VerifiedAppLink::parse(text);
    if (!link) return;
    if (_handler) {
        _handler(*link);
    } else {
        // Only the newest link is kept: if two arrive before a handler is set, the second replaces
        // the first.
        _pendingLink = link;
    }
}
