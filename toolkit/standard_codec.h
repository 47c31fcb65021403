// The standard method codec: a compact binary form of EncodableValue plus the
// envelopes of a method call and its reply. Decoding never trusts the bytes:
// every length is checked against what is left, nesting is bounded and text
// must be valid UTF-8, so malformed input gives an error, never a crash.
//
// Wire form (little-endian):
//   value   = type byte, then payload
//     0 null · 1 true · 2 false · 3 int32 · 4 int64
//     6 float64 (padded to an 8-byte boundary from the message start)
//     7 text (size, UTF-8 bytes) · 12 list (size, values) · 13 map (size, key/value pairs)
//   size    = one byte < 254; 254 then uint16; 255 then uint32
//   call    = text method name, argument value
//   success = byte 0, value
//   error   = byte 1, text code, text-or-null message, details value
//   not implemented = zero bytes
#pragma once

#include "encodable_value.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace quorix::toolkit {

using Bytes = std::vector<std::uint8_t>;

struct MethodCall {
    std::string method;
    EncodableValue arguments;
    friend bool operator==(const MethodCall&, const MethodCall&) = default;
};

struct MethodError {
    std::string code;
    std::string message;
    EncodableValue details;
    friend bool operator==(const MethodError&, const MethodError&) = default;
};

// The reply that means "no handler knows this method".
struct NotImplemented {
    friend bool operator==(const NotImplemented&, const NotImplemented&) = default;
};

using MethodReply = std::variant<EncodableValue, MethodError, NotImplemented>;

// Either a decoded value or the reason the bytes were refused.
template <typename T>
class Decoded {
public:
    static Decoded success(T value) { return Decoded(std::move(value), {}); }
    static Decoded failure(std::string error) { return Decoded(std::nullopt, std::move(error)); }

    bool ok() const { return _value.has_value(); }
    const T& value() const { return *_value; }
    T& value() { return *_value; }
    const std::string& error() const { return _error; }

private:
    Decoded(std::optional<T> value, std::string error)
        : _value(std::move(value)), _error(std::move(error)) {}
    std::optional<T> _value;
    std::string _error;
};

class StandardCodec {
public:
    // Deepest list/map nesting accepted when decoding; deeper input is refused
    // instead of exhausting the stack.
    static constexpr int kMaxNestingDepth = 128;

    static Bytes encodeValue(const EncodableValue& value);
    static Decoded<EncodableValue> decodeValue(std::span<const std::uint8_t> bytes);

    static Bytes encodeMethodCall(const MethodCall& call);
    static Decoded<MethodCall> decodeMethodCall(std::span<const std::uint8_t> bytes);

    static Bytes encodeSuccessEnvelope(const EncodableValue& result);
    static Bytes encodeErrorEnvelope(const std::string& code, const std::string& message,
                                     const EncodableValue& details = {});
    static Bytes encodeNotImplemented() { return {}; }
    static Bytes encodeReply(const MethodReply& reply);
    static Decoded<MethodReply> decodeEnvelope(std::span<const std::uint8_t> bytes);
};

}  // namespace quorix::toolkit
