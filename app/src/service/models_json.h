// Lenient readers for the service's JSON answers and for stored JSON. The
// service may send a field under another name, as another JSON type, or not
// at all; every reader here falls back to a default instead of failing, so a
// changed answer degrades a screen rather than breaking the sign-in.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

// Key order matters for what we write (request bodies), so one JSON type
// that keeps insertion order is used throughout.
using Json = nlohmann::ordered_json;

// Large answers that are only read may be parsed into the node-based type
// instead: an ordered object compares every new key with all the ones before
// it and moves its members as it grows, which is most of the parsing time of
// a long list of records. Nothing that is read depends on key order.
using JsonTree = nlohmann::json;

// The readers below take either type by reference, so a record is read from
// the parsed answer itself, whichever of the two it was parsed into.
template <typename T>
concept JsonDocument = std::same_as<T, Json> || std::same_as<T, JsonTree>;

// An integer as it is, any other number truncated toward zero, a text holding
// a decimal integer parsed; anything else (missing included) gives `fallback`.
template <JsonDocument J>
std::int64_t jsonInt(const J& value, std::int64_t fallback = 0);

// Like jsonInt, but missing, null or unparsable gives none.
template <JsonDocument J>
std::optional<std::int64_t> nullableJsonInt(const J& value);

// The value when it is an object, otherwise an empty object.
template <JsonDocument J>
J jsonMap(const J& value);
// The same for a value no longer needed: a whole answer is moved, not copied.
Json jsonMap(Json&& value);
JsonTree jsonMap(JsonTree&& value);

// Every element of an array read with jsonMap; anything else gives no elements.
template <JsonDocument J>
QList<J> jsonMapList(const J& value);

// Calls `visit` with every element of an array as an object (a non-object
// element as an empty one), without copying; the same elements jsonMapList
// would give.
template <JsonDocument J, typename Visit>
void forEachJsonMap(const J& value, Visit&& visit) {
    if (!value.is_array()) return;
    static const J empty = J::object();
    for (const J& element : value) visit(element.is_object() ? element : empty);
}

// True for an object with at least one member.
template <JsonDocument J>
bool isNonEmptyObject(const J& value) {
    return value.is_object() && !value.empty();
}

// The member `key` of `object`, or null when the object lacks it (or is not
// an object at all).
template <JsonDocument J>
const J& jsonMember(const J& object, std::string_view key);

// The member when it is a JSON string.
template <JsonDocument J>
std::optional<QString> jsonText(const J& object, std::string_view key);

// The first of `keys` that is a JSON string (later keys are looked at when
// an earlier one is missing, null or of another type).
template <JsonDocument J>
std::optional<QString> jsonTextOf(const J& object, std::initializer_list<std::string_view> keys);

// A text member or `fallback`.
template <JsonDocument J>
QString jsonTextOr(const J& object, std::string_view key, const QString& fallback);

// True only for the JSON literal true.
template <JsonDocument J>
bool jsonBool(const J& object, std::string_view key);

// The first of `keys` that is neither missing nor null.
template <JsonDocument J>
const J& jsonFirstPresent(const J& object, std::initializer_list<std::string_view> keys);

// Deeper than any answer or stored record of ours nests.
inline constexpr int kMaxJsonNesting = 64;

// True when the brackets of `text` outside strings nest at most `limit`
// deep. Text from outside is scanned with it before it is parsed: both JSON
// types copy and compare nested values by recursion, so a body nested a few
// hundred thousand levels (a few hundred kilobytes) would overflow the stack
// at the first copy of a record. For valid JSON this is the nesting of its
// values; other text the parser refuses anyway.
bool isJsonNestingWithin(std::string_view text, int limit = kMaxJsonNesting);

// An ISO 8601 date, or date and time with optional fraction and zone; none
// when the text does not parse.
std::optional<QDateTime> parseJsonDateTime(const QString& text);

// The date-time of the first of `keys` that is a string. When that string
// does not parse the result is none: later keys are not tried.
template <JsonDocument J>
std::optional<QDateTime> jsonDateTimeOf(const J& object, std::initializer_list<std::string_view> keys);

// What QML hands back for such a field: the value when it holds one of T
// (QML's null or undefined, or a null text, is none).
template <typename T>
std::optional<T> optionalFromVariant(const QVariant& value) {
    if (!value.isValid() || value.isNull() || !value.canConvert<T>()) return std::nullopt;
    return value.value<T>();
}

// What QML sees for an optional field: the value, or an invalid QVariant.
template <typename T>
QVariant optionalVariant(const std::optional<T>& value) {
    return value ? QVariant::fromValue(*value) : QVariant();
}
