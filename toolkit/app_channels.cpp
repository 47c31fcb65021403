#include "app_channels.h"

#include <QCoroSignal>
#include <QObject>

#include <optional>

namespace quorix::toolkit {
namespace {

// Lets a coroutine wait for the messenger's reply callback through a signal.
class PendingReply : public QObject {
    Q_OBJECT
public:
    // Set once: by the reply, or by the callback going away unanswered.
    std::optional<MethodReply> reply;

    void settle(MethodReply value) {
        if (reply) return;
        reply = std::move(value);
        Q_EMIT arrived();
    }
Q_SIGNALS:
    void arrived();
};

MethodReply decodeReply(const Bytes& bytes) {
    auto decoded = StandardCodec::decodeEnvelope(bytes);
    if (decoded.ok()) return decoded.value();
    return MethodError{"decode_error", decoded.error(), {}};
}

// Shared by every copy of one call's reply callback. When the last copy is
// destroyed without having run (the native handler dropped its result, or
// the hub or its task runner went away with the reply still queued), the
// waiting call ends with an error instead of waiting for ever and keeping
// its coroutine frame alive.
class ReplyWatch {
public:
    explicit ReplyWatch(std::weak_ptr<PendingReply> target) : _target(std::move(target)) {}
    ReplyWatch(const ReplyWatch&) = delete;
    ReplyWatch& operator=(const ReplyWatch&) = delete;
    ~ReplyWatch() {
        // The awaiting side resumes through a queued connection, so settling
        // here never runs the caller inside whatever is destroying us.
        if (auto target = _target.lock()) {
            target->settle(MethodError{"no_reply", "the call was dropped without an answer", {}});
        }
    }

    void deliver(const Bytes& bytes) {
        if (auto target = _target.lock()) target->settle(decodeReply(bytes));
    }

private:
    std::weak_ptr<PendingReply> _target;
};

}  // namespace

QCoro::Task<EncodableValue> AppMethodChannel::invokeMethod(std::string method, EncodableValue arguments) {
    auto pending = std::make_shared<PendingReply>();
    auto watch = std::make_shared<ReplyWatch>(pending);
    _messenger.send(_name, StandardCodec::encodeMethodCall({method, std::move(arguments)}),
                    [watch](const Bytes& bytes) { watch->deliver(bytes); });
    watch.reset();
    // Normally the reply comes later through the event loop, but a messenger
    // that can no longer deliver drops the callback inside send().
    if (!pending->reply) co_await qCoro(pending.get(), &PendingReply::arrived);

    const MethodReply& reply = *pending->reply;
    if (const auto* error = std::get_if<MethodError>(&reply)) {
        throw PlatformException(error->code, error->message, error->details);
    }
    if (std::holds_alternative<NotImplemented>(reply)) {
        throw MissingPluginException(_name, method);
    }
    co_return std::move(std::get<EncodableValue>(*pending->reply));
}

EventSubscription::EventSubscription(BinaryMessenger& messenger, std::string channel)
    : _messenger(messenger), _channel(std::move(channel)), _active(std::make_shared<bool>(true)) {}

EventSubscription::~EventSubscription() { cancel(); }

void EventSubscription::cancel() {
    if (!*_active) return;
    *_active = false;
    _messenger.setMessageHandler(_channel, nullptr);
    _messenger.send(_channel, StandardCodec::encodeMethodCall({"cancel", EncodableValue()}));
}

std::unique_ptr<EventSubscription> AppEventChannel::listen(EventHandlers handlers, EncodableValue arguments) {
    auto subscription = std::make_unique<EventSubscription>(_messenger, _name);
    std::weak_ptr<bool> active = subscription->_active;
    auto shared = std::make_shared<EventHandlers>(std::move(handlers));

    _messenger.setMessageHandler(_name, [active, shared](const Bytes& message, BinaryReply reply) {
        if (reply) reply(Bytes{});
        auto alive = active.lock();
        if (!alive || !*alive) return;
        if (message.empty()) {
            *alive = false;
            if (shared->onDone) shared->onDone();
            return;
        }
        auto decoded = StandardCodec::decodeEnvelope(message);
        if (!decoded.ok()) {
            if (shared->onError) shared->onError(PlatformException("decode_error", decoded.error()));
            return;
        }
        if (auto* value = std::get_if<EncodableValue>(&decoded.value())) {
            if (shared->onEvent) shared->onEvent(*value);
        } else if (auto* error = std::get_if<MethodError>(&decoded.value())) {
            if (shared->onError) shared->onError(PlatformException(error->code, error->message, error->details));
        }
    });

    _messenger.send(_name, StandardCodec::encodeMethodCall({"listen", std::move(arguments)}),
                    [active, shared, name = _name](const Bytes& bytes) {
                        auto alive = active.lock();
                        if (!alive || !*alive) return;
                        const MethodReply reply = decodeReply(bytes);
                        if (auto* error = std::get_if<MethodError>(&reply)) {
                            if (shared->onError) {
                                shared->onError(PlatformException(error->code, error->message, error->details));
                            }
                        } else if (std::holds_alternative<NotImplemented>(reply)) {
                            if (shared->onError) {
                                shared->onError(PlatformException("missing_plugin",
                                                                  "No stream handler on channel " + name));
                            }
                        }
                    });
    return subscription;
}

}  // namespace quorix::toolkit

#include "app_channels.moc"
