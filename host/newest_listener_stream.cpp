/*
 * Keeps the sink of the latest listen in _listener: the channel's handlers replace or clear it,
 * and send() reads it.
 */
#include "newest_listener_stream.h"

#include <optional>

namespace quorix::host {

NewestListenerStream::NewestListenerStream(toolkit::BinaryMessenger& messenger, std::string name)
    : _events(messenger, std::move(name)) {
    toolkit::StreamHandler handler;
    handler.onListen = [this](const toolkit::EncodableValue&, std::unique_ptr<toolkit::EventSink> sink)
        -> std::optional<toolkit::MethodError> {
        _listener = std::move(sink);
        return std::nullopt;
    };
    handler.onCancel = [this](const toolkit::EncodableValue&) -> std::optional<toolkit::MethodError> {
        _listener.reset();
        return std::nullopt;
    };
    // Set last; the handlers capture this, and _listener, declared before _events, outlives the
    // channel they are registered on.
    _events.setStreamHandler(std::move(handler));
}

bool NewestListenerStream::send(const toolkit::EncodableValue& event) {
    // A sink still held but no longer active counts as no listener.
    if (!hasListener()) return false;
    _listener->success(event);
    return true;
}

}  // namespace quorix::host
