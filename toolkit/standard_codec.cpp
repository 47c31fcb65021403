/*
 * Turns values, method calls and reply envelopes into tagged bytes and back. Writer appends to a
 * caller's buffer, a tag before each payload, and recurses through lists and maps; Reader walks a
 * borrowed span with one cursor and undoes the same steps. Reader methods return false on bad
 * input and keep the first error text, which the decode functions pass on as a failure. Both sides
 * count padding from the start of the message, so a value must be read at the offset where it was
 * written.
 */
#include "standard_codec.h"

#include <bit>
#include <cstring>
#include <limits>

namespace quorix::toolkit {
namespace {

// These numbers are the wire format, so both ends of a channel must agree on them. A tag not
// listed, such as 5, makes Reader::value fail.
enum TypeTag : std::uint8_t {
    kNull = 0,
    kTrue = 1,
    kFalse = 2,
    kInt32 = 3,
    kInt64 = 4,
    kFloat64 = 6,
    kText = 7,
    kList = 12,
    kMap = 13,
};

// First byte of a non-empty reply; decodeEnvelope takes an empty one as not implemented.
enum EnvelopeTag : std::uint8_t { kSuccess = 0, kError = 1 };

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const std::uint8_t* data, std::size_t size) {
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t lead = data[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t codePoint = 0;
        // The smallest code point that needs this many bytes, which exposes overlong forms: C0 80
        // decodes to 0, below 0x80, and is refused.
        std::uint32_t minimum = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, codePoint = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, codePoint = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, codePoint = lead & 0x07, minimum = 0x10000;
        } else {
            // Reached by a continuation byte with no lead (0x80 to 0xBF) and by leads from 0xF8
            // up.
            return false;
        }
        // i is below size here, so the subtraction cannot wrap. A sequence cut off by the end is
        // refused before it is read.
        if (size - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const std::uint8_t next = data[i + k];
            if ((next & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        if (codePoint < minimum || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// Appends to a buffer it does not own, so several values can be written back to back. Alignment
// uses the length of the whole buffer, which must therefore begin where the message begins.
class Writer {
public:
    explicit Writer(Bytes& out) : _out(out) {}

    void byte(std::uint8_t value) { _out.push_back(value); }

    template <typename T>
    void raw(T value) {
        std::uint8_t buffer[sizeof(T)];
        std::memcpy(buffer, &value, sizeof(T));
        // The format is little-endian; every target we build for is too.
        static_assert(std::endian::native == std::endian::little);
        _out.insert(_out.end(), buffer, buffer + sizeof(T));
    }

    // Sizes take one, three or five bytes: 10 is 0A, 300 is FE 2C 01 and 70000 is FF 70 11 01 00.
    // The values 254 and 255 mark the longer forms, so a size of 254 already needs three bytes.
    void size(std::size_t value) {
        if (value < 254) {
            byte(static_cast<std::uint8_t>(value));
        } else if (value <= 0xFFFF) {
            byte(254);
            raw(static_cast<std::uint16_t>(value));
        } else {
            byte(255);
            raw(static_cast<std::uint32_t>(value));
        }
    }

    void alignTo(std::size_t alignment) {
        while (_out.size() % alignment != 0) byte(0);
    }

    void text(const std::string& value) {
        size(value.size());
        _out.insert(_out.end(), value.begin(), value.end());
    }

    // Picks the write overload by the type held; the list and map overloads call back here for
    // their elements.
    void value(const EncodableValue& value) {
        std::visit([this](const auto& held) { write(held); }, value.variant());
    }

private:
    void write(std::monostate) { byte(kNull); }
    void write(bool held) { byte(held ? kTrue : kFalse); }
    void write(std::int64_t held) {
        // 2147483647 still fits the four-byte form, 2147483648 takes eight. Reader widens both to
        // 64 bits, so the choice does not show after decoding.
        if (held >= std::numeric_limits<std::int32_t>::min() &&
            held <= std::numeric_limits<std::int32_t>::max()) {
            byte(kInt32);
            raw(static_cast<std::int32_t>(held));
        } else {
            byte(kInt64);
            raw(held);
        }
    }
    void write(double held) {
        byte(kFloat64);
        // Padding follows the tag. A double at the start of a message gets seven zero bytes;
        // behind an envelope tag its own tag is at offset 1 and six are enough.
        alignTo(8);
        raw(held);
    }
    void write(const std::string& held) {
        byte(kText);
        text(held);
    }
    void write(const EncodableList& held) {
        byte(kList);
        size(held.size());
        for (const auto& element : held) value(element);
    }
    void write(const EncodableMap& held) {
        byte(kMap);
        size(held.size());
        // The map iterates in key order, so the order of insertion does not affect the bytes. Each
        // key is written with its text tag, which Reader insists on.
        for (const auto& [key, element] : held) {
            write(key);
            value(element);
        }
    }

    Bytes& _out;
};

// A cursor over bytes it does not own. Reads go through require() first, so _position never passes
// the end. After a failure the cursor may already have moved, so callers stop at the first false.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : _bytes(bytes) {}

    bool atEnd() const { return _position == _bytes.size(); }
    const std::string& error() const { return _error; }

    bool byte(std::uint8_t& out) {
        if (!require(1)) return false;
        out = _bytes[_position++];
        return true;
    }

    template <typename T>
    bool raw(T& out) {
        if (!require(sizeof(T))) return false;
        std::memcpy(&out, _bytes.data() + _position, sizeof(T));
        _position += sizeof(T);
        return true;
    }

    bool size(std::size_t& out) {
        std::uint8_t first = 0;
        if (!byte(first)) return false;
        if (first < 254) {
            out = first;
        } else if (first == 254) {
            std::uint16_t value = 0;
            if (!raw(value)) return false;
            out = value;
        } else {
            std::uint32_t value = 0;
            if (!raw(value)) return false;
            out = value;
        }
        return true;
    }

    bool text(std::string& out) {
        std::size_t length = 0;
        // The length is checked against the bytes left before anything is allocated or read. The
        // output is assigned only once the text has proved valid.
        if (!size(length) || !require(length)) return false;
        const auto* start = _bytes.data() + _position;
        if (!isValidUtf8(start, length)) return fail("text is not valid UTF-8");
        out.assign(reinterpret_cast<const char*>(start), length);
        _position += length;
        return true;
    }

    bool value(EncodableValue& out, int depth = 0) {
        // Bounds the recursion: one more level of nested list takes only two bytes of input, a tag
        // and a count, but a whole stack frame here.
        if (depth > StandardCodec::kMaxNestingDepth) return fail("nesting too deep");
        std::uint8_t tag = 0;
        if (!byte(tag)) return false;
        switch (tag) {
        case kNull:
            out = EncodableValue();
            return true;
        case kTrue:
            out = EncodableValue(true);
            return true;
        case kFalse:
            out = EncodableValue(false);
            return true;
        case kInt32: {
            std::int32_t number = 0;
            if (!raw(number)) return false;
            out = EncodableValue(static_cast<std::int64_t>(number));
            return true;
        }
        case kInt64: {
            std::int64_t number = 0;
            if (!raw(number)) return false;
            out = EncodableValue(number);
            return true;
        }
        case kFloat64: {
            // Must mirror the alignTo(8) in Writer, or the eight bytes would be taken from the
            // wrong offset.
            if (!skipPadding(8)) return false;
            double number = 0;
            if (!raw(number)) return false;
            out = EncodableValue(number);
            return true;
        }
        case kText: {
            std::string content;
            if (!text(content)) return false;
            out = EncodableValue(std::move(content));
            return true;
        }
        case kList: {
            std::size_t count = 0;
            if (!size(count)) return false;
            // Each element takes at least one byte: a count larger than what
            // is left cannot be honest, and must not drive a huge reserve.
            if (!require(count)) return false;
            EncodableList list;
            list.reserve(count);
            for (std::size_t i = 0; i < count; ++i) {
                EncodableValue element;
                if (!value(element, depth + 1)) return false;
                list.push_back(std::move(element));
            }
            out = EncodableValue(std::move(list));
            return true;
        }
        case kMap: {
            std::size_t count = 0;
            if (!size(count)) return false;
            // An entry takes at least three bytes (key tag, key size, value tag), so this only
            // stops impossible counts early; the reads in the loop catch the rest.
            if (!require(count)) return false;
            EncodableMap map;
            for (std::size_t i = 0; i < count; ++i) {
                std::uint8_t keyTag = 0;
                if (!byte(keyTag)) return false;
                if (keyTag != kText) return fail("map key is not text");
                std::string key;
                if (!text(key)) return false;
                EncodableValue element;
                if (!value(element, depth + 1)) return false;
                // emplace leaves an existing entry alone and reports false, so a repeated key
                // fails the message instead of silently losing one of its values.
                if (!map.emplace(std::move(key), std::move(element)).second) {
                    return fail("duplicate map key");
                }
            }
            out = EncodableValue(std::move(map));
            return true;
        }
        default:
            return fail("unsupported value type " + std::to_string(tag));
        }
    }

    // Keeps the first message, the one closest to the cause, and returns false so that a caller
    // can fail and return in one statement.
    bool fail(std::string message) {
        if (_error.empty()) _error = std::move(message);
        return false;
    }

private:
    bool require(std::size_t count) {
        // Compares with what is left rather than adding count to _position, a sum that could wrap
        // for a huge count.
        if (_bytes.size() - _position < count) return fail("message is truncated");
        return true;
    }

    bool skipPadding(std::size_t alignment) {
        // Position 2 gives (8 - 2) % 8 = 6. Position 8 gives (8 - 0) % 8 = 0; without the outer
        // remainder a full eight bytes would be skipped.
        const std::size_t padding = (alignment - _position % alignment) % alignment;
        if (!require(padding)) return false;
        _position += padding;
        return true;
    }

    std::span<const std::uint8_t> _bytes;
    std::size_t _position = 0;
    std::string _error;
};

}  // namespace

Bytes StandardCodec::encodeValue(const EncodableValue& value) {
    Bytes out;
    Writer(out).value(value);
    return out;
}

Decoded<EncodableValue> StandardCodec::decodeValue(std::span<const std::uint8_t> bytes) {
    Reader reader(bytes);
    EncodableValue value;
    if (!reader.value(value)) return Decoded<EncodableValue>::failure(reader.error());
    // Bytes left over mean the message was not exactly one value, so the value already read is
    // discarded.
    if (!reader.atEnd()) return Decoded<EncodableValue>::failure("trailing bytes after value");
    return Decoded<EncodableValue>::success(std::move(value));
}

Bytes StandardCodec::encodeMethodCall(const MethodCall& call) {
    Bytes out;
    Writer writer(out);
    // Name and arguments follow each other with no count or envelope. Null arguments still write
    // their tag byte, which decodeMethodCall requires.
    writer.value(EncodableValue(call.method));
    writer.value(call.arguments);
    return out;
}

Decoded<MethodCall> StandardCodec::decodeMethodCall(std::span<const std::uint8_t> bytes) {
    Reader reader(bytes);
    EncodableValue name;
    EncodableValue arguments;
    if (!reader.value(name)) return Decoded<MethodCall>::failure(reader.error());
    // Points into name, so name must stay unchanged until the text is copied into the MethodCall.
    const auto* method = name.getIf<std::string>();
    if (method == nullptr) return Decoded<MethodCall>::failure("method name is not text");
    if (!reader.value(arguments)) return Decoded<MethodCall>::failure(reader.error());
    if (!reader.atEnd()) return Decoded<MethodCall>::failure("trailing bytes after method call");
    return Decoded<MethodCall>::success(MethodCall{*method, std::move(arguments)});
}

Bytes StandardCodec::encodeSuccessEnvelope(const EncodableValue& result) {
    Bytes out;
    Writer writer(out);
    writer.byte(kSuccess);
    // Written by the same Writer as the tag, so padding counts that byte. Appending the output of
    // encodeValue instead would put a double at the wrong offset.
    writer.value(result);
    return out;
}

Bytes StandardCodec::encodeErrorEnvelope(const std::string& code, const std::string& message,
                                         const EncodableValue& details) {
    Bytes out;
    Writer writer(out);
    writer.byte(kError);
    writer.value(EncodableValue(code));
    writer.value(EncodableValue(message));
    writer.value(details);
    return out;
}

Bytes StandardCodec::encodeReply(const MethodReply& reply) {
    if (const auto* value = std::get_if<EncodableValue>(&reply)) return encodeSuccessEnvelope(*value);
    if (const auto* error = std::get_if<MethodError>(&reply)) {
        return encodeErrorEnvelope(error->code, error->message, error->details);
    }
    return encodeNotImplemented();
}

Decoded<MethodReply> StandardCodec::decodeEnvelope(std::span<const std::uint8_t> bytes) {
    // Checked before a tag is read: the hub answers with empty bytes when no handler is
    // registered, and that is a valid reply, not a truncated one.
    if (bytes.empty()) return Decoded<MethodReply>::success(NotImplemented{});
    Reader reader(bytes);
    std::uint8_t tag = 0;
    // Cannot fail, since the span is known to hold at least one byte.
    reader.byte(tag);
    if (tag == kSuccess) {
        EncodableValue result;
        if (!reader.value(result)) return Decoded<MethodReply>::failure(reader.error());
        if (!reader.atEnd()) return Decoded<MethodReply>::failure("trailing bytes after envelope");
        return Decoded<MethodReply>::success(std::move(result));
    }
    if (tag != kError) return Decoded<MethodReply>::failure("unknown envelope tag");
    EncodableValue code;
    EncodableValue message;
    EncodableValue details;
    // Same order as encodeErrorEnvelope writes them. Evaluation stops at the first failure, so the
    // reader's error belongs to that field.
    if (!reader.value(code) || !reader.value(message) || !reader.value(details)) {
        return Decoded<MethodReply>::failure(reader.error());
    }
    if (!reader.atEnd()) return Decoded<MethodReply>::failure("trailing bytes after envelope");
    const auto* codeText = code.getIf<std::string>();
    if (codeText == nullptr) return Decoded<MethodReply>::failure("error code is not text");
    // Stays empty when the message is null, which is accepted; any other kind that is not text is
    // refused. The code has to be text.
    std::string messageText;
    if (const auto* text = message.getIf<std::string>()) {
        messageText = *text;
    } else if (!message.isNull()) {
        return Decoded<MethodReply>::failure("error message is not text");
    }
    return Decoded<MethodReply>::success(MethodError{*codeText, messageText, std::move(details)});
}

}  // namespace quorix::toolkit
