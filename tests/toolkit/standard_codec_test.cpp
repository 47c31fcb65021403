/*
 * Checks the codec in two directions: values, calls and replies must survive encoding and
 * decoding, and hand-written bytes that break the format must be refused. Two parameterized suites
 * carry the bulk of the cases, one table of values and one of malformed byte strings, and single
 * tests cover what a table cannot express. The byte strings spell out type tags, sizes and
 * padding, so they pin down the wire format itself and not merely that encoder and decoder agree.
 * The last test leaves the codec and checks that wiping a value clears its texts.
 */
#include "toolkit/standard_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

using namespace quorix::toolkit;

namespace {

// The name becomes the last part of the test's name, so it must be unique in its table and hold
// only letters, digits and underscores, as GoogleTest requires.
struct RoundTripCase {
    const char* name;
    EncodableValue value;
};

// Wraps an empty list depth times, which makes depth + 1 lists in all: a depth of 2 gives [[[]]].
EncodableValue deepList(int depth) {
    EncodableValue value = EncodableList{};
    for (int i = 0; i < depth; ++i) value = EncodableList{value};
    return value;
}

class ValueRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// The ASSERT comes before the comparison because a refused result has no value to read; the
// codec's own reason is printed instead.
TEST_P(ValueRoundTrip, DecodesToTheSameValue) {
    const auto& value = GetParam().value;
    const Bytes bytes = StandardCodec::encodeValue(value);
    const auto decoded = StandardCodec::decodeValue(bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded.value(), value);
}

// Cases sit on the edges where the encoding changes form. Integers cover both ends of the 32-bit
// range and go beyond it. A size below 254 fits in one byte, so 254 bytes is the shortest text
// that needs the 16-bit form, and 70000 exceeds 65535 and needs the 32-bit one. The doubles that
// follow short texts start at uneven offsets, so their padding has to be written and skipped
// correctly.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, ValueRoundTrip,
    ::testing::Values(
        RoundTripCase{"null", EncodableValue()},
        RoundTripCase{"true", EncodableValue(true)},
        RoundTripCase{"false", EncodableValue(false)},
        RoundTripCase{"zero", EncodableValue(0)},
        RoundTripCase{"negative", EncodableValue(-42)},
        RoundTripCase{"int32_min", EncodableValue(std::int64_t{std::numeric_limits<std::int32_t>::min()})},
        RoundTripCase{"int32_max", EncodableValue(std::int64_t{std::numeric_limits<std::int32_t>::max()})},
        RoundTripCase{"beyond_int32", EncodableValue(std::int64_t{1} << 40)},
        RoundTripCase{"int64_min", EncodableValue(std::numeric_limits<std::int64_t>::min())},
        RoundTripCase{"int64_max", EncodableValue(std::numeric_limits<std::int64_t>::max())},
        RoundTripCase{"double", EncodableValue(3.25)},
        RoundTripCase{"negative_double", EncodableValue(-1e300)},
        RoundTripCase{"empty_text", EncodableValue("")},
        RoundTripCase{"ascii_text", EncodableValue("quorix/embedded_vpn")},
        RoundTripCase{"cyrillic_text", EncodableValue("VPN подключён — Выйти")},
        RoundTripCase{"emoji_text", EncodableValue("\xF0\x9F\x94\x92 lock")},
        RoundTripCase{"text_254_bytes", EncodableValue(std::string(254, 'a'))},
        RoundTripCase{"text_70000_bytes", EncodableValue(std::string(70000, 'b'))},
        RoundTripCase{"empty_list", EncodableValue(EncodableList{})},
        RoundTripCase{"empty_map", EncodableValue(EncodableMap{})},
        RoundTripCase{"mixed_list", EncodableValue(EncodableList{1, "two", 3.0, true, EncodableValue()})},
        RoundTripCase{"nested",
                      EncodableValue(EncodableMap{
                          {"config", "{\"log\":{}}"},
                          {"nodes", EncodableList{EncodableMap{{"latency", 12}}, EncodableMap{}}},
                          {"ключ", EncodableMap{{"", EncodableList{EncodableList{-1}}}}},
                      })},
        RoundTripCase{"double_after_odd_offset", EncodableValue(EncodableList{"abc", 2.5, "x", -0.125})},
        RoundTripCase{"deepest_allowed", deepList(StandardCodec::kMaxNestingDepth)}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Equality alone would miss a lost sign, since -0.0 == 0.0, so the sign bit is compared as well.
// NaN is handled apart from the loop because it never equals itself. 5e-324 is the smallest
// positive double, which any rounding would turn into zero.
TEST(StandardCodec, DoublePreservesEdgeValues) {
    for (const double value : {std::numeric_limits<double>::infinity(), -0.0, 5e-324}) {
        const auto decoded = StandardCodec::decodeValue(StandardCodec::encodeValue(EncodableValue(value)));
        ASSERT_TRUE(decoded.ok());
        EXPECT_EQ(std::signbit(*decoded.value().getIf<double>()), std::signbit(value));
        EXPECT_EQ(*decoded.value().getIf<double>(), value);
    }
    const auto nan = StandardCodec::decodeValue(StandardCodec::encodeValue(EncodableValue(std::nan(""))));
    ASSERT_TRUE(nan.ok());
    EXPECT_TRUE(std::isnan(*nan.value().getIf<double>()));
}

TEST(StandardCodec, MethodCallRoundTrips) {
    const MethodCall call{"connect", EncodableMap{{"config", "{}"}}};
    const auto decoded = StandardCodec::decodeMethodCall(StandardCodec::encodeMethodCall(call));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded.value(), call);
}

// A successful null and NotImplemented are separate replies and must not collapse into one
// another; the error with an empty message must likewise come back as an error.
TEST(StandardCodec, EnvelopesRoundTrip) {
    const MethodReply replies[] = {
        EncodableValue("connected"),
        EncodableValue(),
        MethodError{"invalid_config", "VPN configuration is missing.", EncodableValue()},
        MethodError{"runtime_io_error", "", EncodableMap{{"stage", "pipe"}}},
        NotImplemented{},
    };
    for (const auto& reply : replies) {
        const auto decoded = StandardCodec::decodeEnvelope(StandardCodec::encodeReply(reply));
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        EXPECT_EQ(decoded.value(), reply);
    }
}

// Because zero bytes form a valid reply, the truncation test further down starts its prefixes at
// length 1.
TEST(StandardCodec, NotImplementedIsTheEmptyReply) {
    EXPECT_TRUE(StandardCodec::encodeNotImplemented().empty());
    const auto decoded = StandardCodec::decodeEnvelope(Bytes{});
    ASSERT_TRUE(decoded.ok());
    EXPECT_TRUE(std::holds_alternative<NotImplemented>(decoded.value()));
}

// Builds the envelope by hand: tag 1 for an error, then the code, message and details as three
// encoded values. A null in the message's place is accepted and reads as an empty text.
TEST(StandardCodec, ErrorEnvelopeWithNullMessageHasEmptyMessage) {
    Bytes bytes{1};
    const auto code = StandardCodec::encodeValue(EncodableValue("boom"));
    bytes.insert(bytes.end(), code.begin(), code.end());
    bytes.push_back(0);  // null message
    bytes.push_back(0);  // null details
    const auto decoded = StandardCodec::decodeEnvelope(bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(std::get<MethodError>(decoded.value()), (MethodError{"boom", "", EncodableValue()}));
}

struct MalformedCase {
    const char* name;
    Bytes bytes;
};

// Each level is a list tag, 12, with a count of 1, and a null closes the innermost list: a depth
// of 2 gives 12 1 12 1 0. This makes exactly depth lists, one fewer than deepList makes for the
// same argument.
Bytes deepListBytes(int depth) {
    Bytes bytes;
    for (int i = 0; i < depth; ++i) {
        bytes.push_back(12);
        bytes.push_back(1);
    }
    bytes.push_back(0);
    return bytes;
}

class MalformedValue : public ::testing::TestWithParam<MalformedCase> {};

// Checks only that some reason is given, so the wording of the codec's errors can change without
// touching the table.
TEST_P(MalformedValue, IsRefusedWithAReason) {
    const auto decoded = StandardCodec::decodeValue(GetParam().bytes);
    EXPECT_FALSE(decoded.ok());
    EXPECT_FALSE(decoded.error().empty());
}

// Most rows break one rule. A double's eight bytes start at a multiple of 8, so a tag at offset 0
// is followed by seven padding bytes: double_missing_padding ends inside them, and
// double_truncated has all seven but only two bytes of the value. In list_count_huge the size
// reads as 2147483647 with one byte left, so a count must not be trusted for allocation. The
// too_deep row has kMaxNestingDepth + 2 lists, one more than deepest_allowed.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedValue,
    ::testing::Values(
        MalformedCase{"empty", {}},
        MalformedCase{"unknown_type", {99}},
        MalformedCase{"typed_array_unsupported", {8, 0}},
        MalformedCase{"int32_truncated", {3, 1, 2}},
        MalformedCase{"int64_truncated", {4, 1, 2, 3, 4, 5, 6, 7}},
        MalformedCase{"double_missing_padding", {6, 0, 0}},
        MalformedCase{"double_truncated", {6, 0, 0, 0, 0, 0, 0, 0, 1, 2}},
        MalformedCase{"text_longer_than_message", {7, 5, 'a', 'b'}},
        MalformedCase{"size_uint16_truncated", {7, 254, 1}},
        MalformedCase{"size_uint32_huge", {7, 255, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}},
        MalformedCase{"list_count_huge", {12, 255, 0xFF, 0xFF, 0xFF, 0x7F, 0}},
        MalformedCase{"list_element_missing", {12, 2, 0}},
        MalformedCase{"map_key_not_text", {13, 1, 3, 1, 0, 0, 0, 0}},
        MalformedCase{"map_value_missing", {13, 1, 7, 1, 'k'}},
        MalformedCase{"map_duplicate_key", {13, 2, 7, 1, 'k', 0, 7, 1, 'k', 1}},
        MalformedCase{"invalid_utf8", {7, 2, 0xC3, 0x28}},
        MalformedCase{"overlong_utf8", {7, 2, 0xC0, 0xAF}},
        MalformedCase{"utf8_surrogate", {7, 3, 0xED, 0xA0, 0x80}},
        MalformedCase{"trailing_bytes", {0, 0}},
        MalformedCase{"too_deep", deepListBytes(StandardCodec::kMaxNestingDepth + 2)}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A call is a text name followed by exactly one argument value. In the last case the first 0 is a
// null argument, which completes the call, so the second 0 is left over.
TEST(StandardCodec, MalformedMethodCallsAreRefused) {
    const Bytes cases[] = {
        {},                       // nothing
        {3, 1, 0, 0, 0, 0},       // name is a number
        {7, 4, 'l', 'i', 's'},    // truncated name
        {7, 1, 'x'},              // argument missing
        {7, 1, 'x', 0, 0},        // trailing byte
    };
    for (const auto& bytes : cases) EXPECT_FALSE(StandardCodec::decodeMethodCall(bytes).ok());
}

// The first byte selects success, 0, or error, 1. Success holds one value, while an error needs a
// text code, a text or null message, and details. In the last case the 0 is taken as the null
// message, and nothing remains for the details.
TEST(StandardCodec, MalformedEnvelopesAreRefused) {
    const Bytes cases[] = {
        {2, 0},                           // unknown envelope tag
        {0},                              // success without value
        {0, 0, 0},                        // success with trailing byte
        {1, 3, 1, 0, 0, 0, 0, 0},         // error code is a number
        {1, 7, 1, 'c', 3, 0, 0, 0, 0, 0}, // error message is a number
        {1, 7, 1, 'c', 0},                // details missing
    };
    for (const auto& bytes : cases) EXPECT_FALSE(StandardCodec::decodeEnvelope(bytes).ok());
}

// Every prefix of a valid message is a truncated message: each must be
// refused cleanly (AddressSanitizer catches any read past the end).
TEST(StandardCodec, EveryTruncationOfAValidMessageIsRefused) {
    // Mixes sizes, 32-bit and 64-bit integers, a padded double, multi-byte text and nested
    // containers, so that the cuts fall inside many kinds of field.
    const EncodableValue value(EncodableMap{
        {"a", EncodableList{1, std::int64_t{1} << 40, 2.5, "текст", EncodableValue()}},
        {"b", EncodableMap{{"c", true}}},
    });
    const Bytes full = StandardCodec::encodeSuccessEnvelope(value);
    for (std::size_t length = 1; length < full.size(); ++length) {
        // Copying the prefix gives it a buffer of its own; a view into the full message would hide
        // an over-read, because the bytes after the cut would still be valid memory.
        const Bytes prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_FALSE(StandardCodec::decodeEnvelope(prefix).ok()) << "length " << length;
    }
}

}  // namespace

namespace {

// Wiping overwrites the characters but keeps each text's length, hence the 19, 9 and 8 zero bytes
// expected here. Map keys and numbers stay as they were, which is why the lookups by key still
// work afterwards.
TEST(EncodableValue, WipeZeroesEveryTextInPlace) {
    EncodableValue value(EncodableMap{
        {"config", "{\"secret\":\"s3cr3t\"}"},
        {"nested", EncodableList{"uuid-1234", 5, EncodableMap{{"k", "password"}}}},
    });
    value.wipe();
    const auto& map = *value.getIf<EncodableMap>();
    EXPECT_EQ(*map.at("config").getIf<std::string>(), std::string(19, '\0'));
    const auto& list = *map.at("nested").getIf<EncodableList>();
    EXPECT_EQ(*list[0].getIf<std::string>(), std::string(9, '\0'));
    EXPECT_EQ(*list[1].getIf<std::int64_t>(), 5);
    EXPECT_EQ(*list[2].getIf<EncodableMap>()->at("k").getIf<std::string>(), std::string(8, '\0'));
}

}  // namespace
