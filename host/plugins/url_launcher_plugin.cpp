#include "url_launcher_plugin.h"

#include "url_scheme_handlers.h"

#include <QLoggingCategory>
#include <QUrl>

#include <optional>

namespace quorix::host {
namespace {
Q_LOGGING_CATEGORY(lcLauncher, "quorix.url_launcher")

const QString kHttps = QStringLiteral("https");
const QString kKaring = QStringLiteral("karing");

// The "url" text of a call, parsed; nothing when the arguments are not a
// map with a text "url".
std::optional<QUrl> urlArgument(const toolkit::EncodableValue& arguments) {
    const auto* map = arguments.getIf<toolkit::EncodableMap>();
    if (map == nullptr) return std::nullopt;
    const auto it = map->find("url");
    if (it == map->end()) return std::nullopt;
    const auto* text = it->second.getIf<std::string>();
    if (text == nullptr) return std::nullopt;
    return QUrl(QString::fromStdString(*text), QUrl::StrictMode);
}

// Only these ever reach the desktop from here: an https page with a host,
// or an address for Karing.
bool mayLeave(const QUrl& url) {
    if (!url.isValid()) return false;
    if (url.scheme() == kHttps) return !url.host().isEmpty();
    return url.scheme() == kKaring;
}

}  // namespace

UrlLauncherPlugin::UrlLauncherPlugin(toolkit::BinaryMessenger& messenger) : _channel(messenger, kChannelName) {
    _channel.setMethodCallHandler([this](const toolkit::MethodCall& call,
                                         std::unique_ptr<toolkit::MethodResult> result) {
        handle(call, std::move(result));
    });
}

UrlLauncherPlugin::~UrlLauncherPlugin() { _channel.setMethodCallHandler({}); }

void UrlLauncherPlugin::registerWith(toolkit::PluginRegistrar& registrar) {
    registrar.addPlugin(std::make_unique<UrlLauncherPlugin>(registrar.messenger()));
}

void UrlLauncherPlugin::handle(const toolkit::MethodCall& call, std::unique_ptr<toolkit::MethodResult> result) {
    if (call.method != "launch" && call.method != "canLaunch") {
        result->notImplemented();
        return;
    }
    const std::optional<QUrl> url = urlArgument(call.arguments);
    if (!url) {
        result->error("bad_args", "a text \"url\" is required");
        return;
    }
    if (!mayLeave(*url)) {
        // Never logged: the address may carry a token.
        qCWarning(lcLauncher) << "refused an address of scheme" << url->scheme();
        result->success(false);
        return;
    }

    std::shared_ptr<toolkit::MethodResult> pending(std::move(result));
    if (call.method == "launch") {
        openWithDesktop(*url, &_context, [pending](bool opened) { pending->success(opened); });
        return;
    }
    // Every desktop has a browser; only Karing has to be looked for.
    if (url->scheme() == kHttps) {
        pending->success(true);
        return;
    }
    findUrlSchemeHandler(url->scheme(), &_context, [pending](bool registered) { pending->success(registered); });
}

}  // namespace quorix::host
