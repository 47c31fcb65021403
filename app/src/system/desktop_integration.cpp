/*
 * Exchanges calls and events with the host over two channels and turns them into Qt signals and
 * properties. initialize() subscribes to events, then asks for the start-up choice; until a
 * boolean has arrived, setLaunchAtStartup() refuses to run. The calls are coroutines that may
 * resume after this object is gone, so each keeps its own reference to the channel, and those that
 * touch members afterwards check a QPointer first.
 */
#include "desktop_integration.h"

#include "programming_error.h"

#include <QLoggingCategory>
#include <QPointer>

namespace toolkit = quorix::toolkit;

namespace {
Q_LOGGING_CATEGORY(lcDesktop, "quorix.desktop")

const QString kLaunchAtStartupFailed =
    QStringLiteral("Не удалось изменить запуск вместе с системой. Попробуйте ещё раз.");

toolkit::EncodableValue enabledArgument(bool enabled) {
    toolkit::EncodableMap arguments;
    arguments.emplace("enabled", enabled);
    return arguments;
}

}  // namespace

DesktopIntegration::DesktopIntegration(toolkit::BinaryMessenger& messenger, QObject* parent)
    : QObject(parent),
      _channel(std::make_shared<toolkit::AppMethodChannel>(messenger, kChannelName)),
      _events(messenger, kEventsChannelName) {}

DesktopIntegration::~DesktopIntegration() { dispose(); }

// Also run by the destructor, possibly without initialize() having run, hence the null check.
void DesktopIntegration::dispose() {
    _disposed = true;
    if (_subscription) _subscription->cancel();
}

QCoro::Task<void> DesktopIntegration::initialize() {
    toolkit::EventHandlers handlers;
    // Captures a bare `this`; dispose() both cancels the subscription and sets the flag tested
    // here. Events that are not strings, or have other names, are ignored.
    handlers.onEvent = [this](const toolkit::EncodableValue& event) {
        const auto* name = event.getIf<std::string>();
        if (name == nullptr || _disposed) return;
        if (*name == "resumed") Q_EMIT resumed();
        if (*name == "networkChanged") Q_EMIT networkChanged();
        if (*name == "trayDisconnect") Q_EMIT trayDisconnectRequested();
    };
    // A host without the stream simply sends nothing.
    handlers.onError = [](const toolkit::PlatformException&) {};
    _subscription = _events.listen(std::move(handlers));

    const QPointer<DesktopIntegration> alive(this);
    const auto channel = _channel;
    // Stays empty when the call fails or the reply is no boolean, which leaves the choice
    // unavailable.
    std::optional<bool> enabled;
    try {
        const toolkit::EncodableValue reply = co_await channel->invokeMethod("getLaunchAtStartup");
        if (const auto* value = reply.getIf<bool>()) enabled = *value;
    } catch (...) {
        // Not offered here (no such channel, or the host cannot tell).
        if (isProgrammingError(std::current_exception())) throw;
    }
    // `alive` must be tested first, since reading `_disposed` would touch a destroyed object.
    if (!alive || _disposed || !enabled) co_return;
    _launchAtStartup = enabled;
    Q_EMIT changed();
}

QCoro::Task<bool> DesktopIntegration::setLaunchAtStartup(bool enabled) {
    // One change at a time: a second call during the wait returns false and leaves the first one's
    // state alone.
    if (_changing || !_launchAtStartup) co_return false;
    _changing = true;
    _error.clear();
    Q_EMIT changed();
    const QPointer<DesktopIntegration> alive(this);
    const auto channel = _channel;
    std::optional<bool> now;
    try {
        const toolkit::EncodableValue reply = co_await channel->invokeMethod("setLaunchAtStartup",
                                                                             enabledArgument(enabled));
        if (const auto* value = reply.getIf<bool>()) now = *value;
    } catch (...) {
        if (isProgrammingError(std::current_exception())) throw;
    }
    if (!alive) co_return false;
    _changing = false;
    // The host's answer wins over the request; without one the previous value stays.
    if (now) _launchAtStartup = now;
    // An empty `now` equals neither true nor false, so a failed call counts as not done. Asked for
    // true and answered false, the property becomes false and the error is set.
    const bool done = now == enabled;
    if (!done) _error = kLaunchAtStartupFailed;
    Q_EMIT changed();
    co_return done;
}

QCoro::QmlTask DesktopIntegration::changeLaunchAtStartup(bool enabled) { return setLaunchAtStartup(enabled); }

QCoro::Task<bool> DesktopIntegration::notify(QString title, QString body) {
    if (_disposed) co_return false;
    const auto channel = _channel;
    // Built outside the co_await: GCC 12 miscompiles braced maps there.
    toolkit::EncodableMap arguments;
    arguments.emplace("title", title.toStdString());
    arguments.emplace("body", body.toStdString());
    try {
        const toolkit::EncodableValue reply = co_await channel->invokeMethod("notify", std::move(arguments));
        const auto* shown = reply.getIf<bool>();
        // No member is used after the wait, so no QPointer is needed here.
        co_return shown != nullptr && *shown;
    } catch (...) {
        if (isProgrammingError(std::current_exception())) throw;
    }
    co_return false;
}

void DesktopIntegration::setKeepInBackground(bool keep) {
    // The field starts as false, so a first call with false sends nothing.
    if (_disposed || keep == _keepInBackground) return;
    _keepInBackground = keep;
    // The task runs at once up to its first suspension and goes on after the returned handle is
    // dropped.
    _sendKeepInBackground(keep);  // started, not awaited
}

QCoro::Task<void> DesktopIntegration::_sendKeepInBackground(bool keep) {
    const auto channel = _channel;
    try {
        co_await channel->invokeMethod("setKeepInBackground", enabledArgument(keep));
    } catch (...) {
        if (isProgrammingError(std::current_exception())) throw;
        // Without it the window comes back on a drop, as it always did.
        qCDebug(lcDesktop) << "the host keeps no window in the background";
    }
}
