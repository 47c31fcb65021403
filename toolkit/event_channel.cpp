/*
 * Runs the native end of an event stream: a message handler answers the "listen" and "cancel"
 * calls, and a sink sends events back under the same channel name. State and the current sink
 * share one flag per subscription, so clearing it silences the sink wherever its owner keeps it.
 * The registered handler holds State weakly, but handler and sink both use the messenger directly,
 * so it must outlive them.
 */
#include "event_channel.h"

namespace quorix::toolkit {

void EventSink::success(const EncodableValue& event) {
    if (*_active) _messenger.send(_channel, StandardCodec::encodeSuccessEnvelope(event));
}

void EventSink::error(const std::string& code, const std::string& message, const EncodableValue& details) {
    if (*_active) _messenger.send(_channel, StandardCodec::encodeErrorEnvelope(code, message, details));
}

// Clearing the flag after the empty message makes a second call do nothing. State keeps its
// pointer to the flag, so a later "cancel" still reaches onCancel.
void EventSink::endOfStream() {
    if (!*_active) return;
    _messenger.send(_channel, Bytes{});
    *_active = false;
}

struct EventChannel::State {
    StreamHandler handler;
    // Shared with the current sink; cleared when that listener goes away.
    std::shared_ptr<bool> listenerActive;

    // Writes false through the pointer before dropping it; a reset alone would leave the sink's
    // copy true.
    void deactivate() {
        if (listenerActive) *listenerActive = false;
        listenerActive.reset();
    }
};

EventChannel::EventChannel(BinaryMessenger& messenger, std::string name)
    : _messenger(messenger), _name(std::move(name)), _state(std::make_shared<State>()) {}

EventChannel::~EventChannel() {
    _state->deactivate();
    _messenger.setMessageHandler(_name, nullptr);
}

void EventChannel::setStreamHandler(StreamHandler handler) {
    // Silences the current sink without calling the old handler's onCancel.
    _state->deactivate();
    _state->handler = std::move(handler);
    if (!_state->handler.onListen) {
        _messenger.setMessageHandler(_name, nullptr);
        return;
    }
    std::weak_ptr<State> weak = _state;
    BinaryMessenger* messenger = &_messenger;
    std::string name = _name;
    _messenger.setMessageHandler(_name, [weak, messenger, name](const Bytes& message, BinaryReply reply) {
        MethodResult result(std::move(reply));
        auto state = weak.lock();
        if (!state) {
            result.notImplemented();
            return;
        }
        auto call = StandardCodec::decodeMethodCall(message);
        if (!call.ok()) {
            result.error("malformed_call", call.error());
            return;
        }
        const MethodCall& request = call.value();
        if (request.method == "listen") {
            // A new listener replaces the previous one, which is told it ended.
            if (state->listenerActive && state->handler.onCancel) {
                // Done first, so whatever onCancel still emits through the old sink is dropped. An
                // error it returns is ignored here.
                state->deactivate();
                state->handler.onCancel(EncodableValue());
            }
            state->deactivate();
            state->listenerActive = std::make_shared<bool>(true);
            auto sink = std::make_unique<EventSink>(*messenger, name, state->listenerActive);
            // The flag is already true, so onListen may send events before it returns.
            if (auto refused = state->handler.onListen(request.arguments, std::move(sink))) {
                state->deactivate();
                result.error(refused->code, refused->message, refused->details);
                return;
            }
            result.success();
        } else if (request.method == "cancel") {
            // Read before deactivate() resets the pointer. A cancel with no listener skips
            // onCancel and still succeeds.
            const bool wasListening = state->listenerActive != nullptr;
            state->deactivate();
            if (wasListening && state->handler.onCancel) {
                if (auto refused = state->handler.onCancel(request.arguments)) {
                    result.error(refused->code, refused->message, refused->details);
                    return;
                }
            }
            result.success();
        } else {
            result.notImplemented();
        }
    });
}

}  // namespace quorix::toolkit
