/*
 * Translates between method calls and raw messages in both directions: incoming bytes are decoded
 * and handed over with a one-shot result, outgoing calls are encoded and their reply decoded on
 * return. The registered closure owns the handler and does not touch the channel object.
 */
#include "method_channel.h"

namespace quorix::toolkit {

MethodChannel::MethodChannel(BinaryMessenger& messenger, std::string name)
    : _messenger(messenger), _name(std::move(name)) {}

MethodChannel::~MethodChannel() { _messenger.setMessageHandler(_name, nullptr); }

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
    if (!handler) {
        _messenger.setMessageHandler(_name, nullptr);
        return;
    }
    _messenger.setMessageHandler(
        _name, [handler = std::move(handler)](const Bytes& message, BinaryReply reply) {
            auto call = StandardCodec::decodeMethodCall(message);
            // Created before the decode check so that malformed bytes get an answer too.
            auto result = std::make_unique<MethodResult>(std::move(reply));
            if (!call.ok()) {
                result->error("malformed_call", call.error());
                return;
            }
            // The handler owns the result and may answer after it returns, but the call is only
            // lent to it.
            handler(call.value(), std::move(result));
            // Arguments can hold secrets (the runtime configuration); the
            // handler has copied whatever it keeps.
            call.value().arguments.wipe();
        });
}

void MethodChannel::invokeMethod(const std::string& method, const EncodableValue& arguments,
                                 MethodReplyHandler onReply) {
    BinaryReply reply;
    if (onReply) {
        reply = [onReply = std::move(onReply)](const Bytes& bytes) {
            // Empty bytes decode to NotImplemented, so onReply sees them as an ordinary reply, not
            // as "decode_error".
            auto decoded = StandardCodec::decodeEnvelope(bytes);
            if (decoded.ok()) {
                onReply(decoded.value());
            } else {
                onReply(MethodError{"decode_error", decoded.error(), {}});
            }
        };
    }
    _messenger.send(_name, StandardCodec::encodeMethodCall({method, arguments}), std::move(reply));
}

}  // namespace quorix::toolkit
