// Decodes arbitrary bytes as a value, a method call and a reply envelope.
// Decoding never crashes and a refusal always says why; whatever decodes
// must encode, decode again to the same value (doubles compared bit for bit,
// so NaN counts too) and encode again to the same bytes.
#include "toolkit/standard_codec.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <span>

using namespace quorix::toolkit;

namespace {

// Declared ahead because lists and maps hold further values, so same, sameList and sameMap call
// one another.
bool same(const EncodableValue& a, const EncodableValue& b);

bool sameList(const EncodableList& a, const EncodableList& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same(a[i], b[i])) return false;
    }
    return true;
}

// Walks both maps in step. The loop tests only x against its end, so the size check above it is
// what keeps y from running past the end of b.
bool sameMap(const EncodableMap& a, const EncodableMap& b) {
    if (a.size() != b.size()) return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x->first != y->first || !same(x->second, y->second)) return false;
    }
    return true;
}

// Once the kinds are known to match, getIf on b cannot return null, so b is dereferenced without a
// check. Comparing bits makes a NaN equal to itself and keeps 0.0 apart from -0.0. Lists and maps
// recurse instead of using ==, since a double may sit at any depth inside them.
bool same(const EncodableValue& a, const EncodableValue& b) {
    if (a.variant().index() != b.variant().index()) return false;
    if (const auto* x = a.getIf<double>()) return std::bit_cast<std::uint64_t>(*x) == std::bit_cast<std::uint64_t>(*b.getIf<double>());
    if (const auto* x = a.getIf<EncodableList>()) return sameList(*x, *b.getIf<EncodableList>());
    if (const auto* x = a.getIf<EncodableMap>()) return sameMap(*x, *b.getIf<EncodableMap>());
    return a == b;
}

// Equal indexes mean that std::get on b cannot throw. NotImplemented carries no data, so for it
// the matching index is the whole comparison.
bool sameReply(const MethodReply& a, const MethodReply& b) {
    if (a.index() != b.index()) return false;
    if (const auto* x = std::get_if<EncodableValue>(&a)) return same(*x, std::get<EncodableValue>(b));
    if (const auto* x = std::get_if<MethodError>(&a)) {
        const auto& y = std::get<MethodError>(b);
        return x->code == y.code && x->message == y.message && same(x->details, y.details);
    }
    return true;
}

template <typename T>
void requireReason(const Decoded<T>& decoded) {
    if (!decoded.ok() && decoded.error().empty()) std::abort();
}

}  // namespace

// Runs the same bytes through three independent decoders; a broken rule ends in abort, which
// libFuzzer records as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);

    const auto value = StandardCodec::decodeValue(bytes);
    requireReason(value);
    if (value.ok()) {
        const Bytes encoded = StandardCodec::encodeValue(value.value());
        const auto again = StandardCodec::decodeValue(encoded);
        if (!again.ok() || !same(value.value(), again.value())) std::abort();
        // The second encoding is compared with the first, not with the input, so the decoder may
        // accept bytes that the encoder would have written differently.
        if (StandardCodec::encodeValue(again.value()) != encoded) std::abort();
    }

    const auto call = StandardCodec::decodeMethodCall(bytes);
    requireReason(call);
    if (call.ok()) {
        const Bytes encoded = StandardCodec::encodeMethodCall(call.value());
        const auto again = StandardCodec::decodeMethodCall(encoded);
        if (!again.ok() || again.value().method != call.value().method ||
            !same(again.value().arguments, call.value().arguments)) {
            std::abort();
        }
        if (StandardCodec::encodeMethodCall(again.value()) != encoded) std::abort();
    }

    const auto reply = StandardCodec::decodeEnvelope(bytes);
    requireReason(reply);
    if (reply.ok()) {
        // Only empty bytes mean "not implemented".
        if (std::holds_alternative<NotImplemented>(reply.value()) != bytes.empty()) std::abort();
        const Bytes encoded = StandardCodec::encodeReply(reply.value());
        const auto again = StandardCodec::decodeEnvelope(encoded);
        if (!again.ok() || !sameReply(reply.value(), again.value())) std::abort();
        if (StandardCodec::encodeReply(again.value()) != encoded) std::abort();
    }
    return 0;
}
