// Native side of a named method channel: decodes calls arriving from the
// application, hands them to one handler, and encodes its one answer.
#pragma once

#include "binary_messenger.h"

#include <functional>
#include <memory>
#include <string>

namespace quorix::toolkit {

// Answers one method call exactly once; later answers are ignored.
class MethodResult {
public:
    explicit MethodResult(BinaryReply reply) : _reply(std::move(reply)) {}
    MethodResult(const MethodResult&) = delete;
    MethodResult& operator=(const MethodResult&) = delete;

    void success(const EncodableValue& result = {}) { send(StandardCodec::encodeSuccessEnvelope(result)); }
    void error(const std::string& code, const std::string& message, const EncodableValue& details = {}) {
        send(StandardCodec::encodeErrorEnvelope(code, message, details));
    }
    void notImplemented() { send(StandardCodec::encodeNotImplemented()); }
    bool hasReplied() const { return _replied; }

private:
    void send(const Bytes& bytes) {
        if (_replied) return;
        _replied = true;
        if (_reply) _reply(bytes);
    }

    BinaryReply _reply;
    bool _replied = false;
};

using MethodCallHandler = std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;
using MethodReplyHandler = std::function<void(const MethodReply& reply)>;

class MethodChannel {
public:
    MethodChannel(BinaryMessenger& messenger, std::string name);
    // Unregisters the handler so no call reaches a destroyed channel.
    ~MethodChannel();
    MethodChannel(const MethodChannel&) = delete;
    MethodChannel& operator=(const MethodChannel&) = delete;

    const std::string& name() const { return _name; }

    // Installs the handler; an empty handler removes it (calls are then
    // answered "not implemented").
    void setMethodCallHandler(MethodCallHandler handler);

    // Calls a method on the application side. A reply that cannot be decoded
    // arrives as the error "decode_error".
    void invokeMethod(const std::string& method, const EncodableValue& arguments,
                      MethodReplyHandler onReply = {});

private:
    BinaryMessenger& _messenger;
    std::string _name;
};

}  // namespace quorix::toolkit
