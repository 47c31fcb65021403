// Application side of the named channels: method calls awaited as QCoro
// tasks, and event streams with listen / cancel.
#pragma once

#include "binary_messenger.h"

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace quorix::toolkit {

// The native side answered with an error envelope.
class PlatformException : public std::exception {
public:
    PlatformException(std::string code, std::string message, EncodableValue details = {})
        : _code(std::move(code)), _message(std::move(message)), _details(std::move(details)) {}
    const std::string& code() const { return _code; }
    const std::string& message() const { return _message; }
    const EncodableValue& details() const { return _details; }
    const char* what() const noexcept override { return _message.c_str(); }

private:
    std::string _code;
    std::string _message;
    EncodableValue _details;
};

// Nobody on the native side handles this channel or method.
class MissingPluginException : public std::exception {
public:
    MissingPluginException(const std::string& channel, const std::string& method)
        : _text("No implementation found for method " + method + " on channel " + channel) {}
    const char* what() const noexcept override { return _text.c_str(); }

private:
    std::string _text;
};

class AppMethodChannel {
public:
    AppMethodChannel(BinaryMessenger& messenger, std::string name)
        : _messenger(messenger), _name(std::move(name)) {}

    const std::string& name() const { return _name; }

    // Resolves with the success value; throws PlatformException for an error
    // reply (including a reply that cannot be decoded, code "decode_error",
    // and a call that was dropped without an answer, code "no_reply") and
    // MissingPluginException for the not-implemented reply.
    QCoro::Task<EncodableValue> invokeMethod(std::string method, EncodableValue arguments = {});

private:
    BinaryMessenger& _messenger;
    std::string _name;
};

// One active subscription; cancels itself when destroyed.
class EventSubscription {
public:
    EventSubscription(BinaryMessenger& messenger, std::string channel);
    ~EventSubscription();
    EventSubscription(const EventSubscription&) = delete;
    EventSubscription& operator=(const EventSubscription&) = delete;

    // Stops delivery at once and tells the native side.
    void cancel();
    bool isActive() const { return *_active; }

private:
    friend class AppEventChannel;
    BinaryMessenger& _messenger;
    std::string _channel;
    std::shared_ptr<bool> _active;
};

struct EventHandlers {
    std::function<void(const EncodableValue& event)> onEvent;
    std::function<void(const PlatformException& error)> onError;
    std::function<void()> onDone;
};

class AppEventChannel {
public:
    AppEventChannel(BinaryMessenger& messenger, std::string name)
        : _messenger(messenger), _name(std::move(name)) {}

    // Starts listening: events reach the handlers, later and on the event
    // loop, until the subscription is cancelled or destroyed. A refused
    // listen arrives through onError.
    std::unique_ptr<EventSubscription> listen(EventHandlers handlers, EncodableValue arguments = {});

private:
    BinaryMessenger& _messenger;
    std::string _name;
};

}  // namespace quorix::toolkit
