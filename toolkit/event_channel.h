// Native side of a named event channel. The application subscribes with the
// method calls "listen" and "cancel" on the channel; events travel back on
// the same name as success envelopes, error events as error envelopes, and
// the end of the stream as an empty message.
#pragma once

#include "binary_messenger.h"
#include "method_channel.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorix::toolkit {

// Sends events to the listener it was created for. Once that listener has
// cancelled, or a newer listener replaced it, the sink sends nothing.
class EventSink {
public:
    EventSink(BinaryMessenger& messenger, std::string channel, std::shared_ptr<bool> active)
        : _messenger(messenger), _channel(std::move(channel)), _active(std::move(active)) {}

    void success(const EncodableValue& event);
    void error(const std::string& code, const std::string& message, const EncodableValue& details = {});
    void endOfStream();
    bool isActive() const { return *_active; }

private:
    BinaryMessenger& _messenger;
    std::string _channel;
    std::shared_ptr<bool> _active;
};

struct StreamHandler {
    // Returns an error to refuse the subscription.
    std::function<std::optional<MethodError>(const EncodableValue& arguments, std::unique_ptr<EventSink> sink)>
        onListen;
    std::function<std::optional<MethodError>(const EncodableValue& arguments)> onCancel;
};

class EventChannel {
public:
    EventChannel(BinaryMessenger& messenger, std::string name);
    ~EventChannel();
    EventChannel(const EventChannel&) = delete;
    EventChannel& operator=(const EventChannel&) = delete;

    const std::string& name() const { return _name; }
    void setStreamHandler(StreamHandler handler);

private:
    struct State;
    BinaryMessenger& _messenger;
    std::string _name;
    std::shared_ptr<State> _state;
};

}  // namespace quorix::toolkit
