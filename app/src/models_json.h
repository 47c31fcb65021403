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

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

// Key order matters for what we write (request bodies), so one JSON type
// that keeps insertion order is used throughout.
using Json = nlohmann::ordered_json;

// An integer as it is, any other number truncated toward zero, a text holding
// a decimal integer parsed; anything else (missing included) gives `fallback`.
std::int64_t jsonInt(const Json& value, std::int64_t fallback = 0);

// Like jsonInt, but missing, null or unparsable gives none.
std::optional<std::int64_t> nullableJsonInt(const Json& value);

// The value when it is an object, otherwise an empty object.
Json jsonMap(const Json& value);
// The same for a value no longer needed: a whole answer is moved, not copied.
Json jsonMap(Json&& value);

// Every element of an array read with jsonMap; anything else gives no elements.
QList<Json> jsonMapList(const Json& value);

// Calls `visit` with every element of an array as an object (a non-object
// element as an empty one), without copying; the same elements jsonMapList
// would give.
template <typename Visit>
void forEachJsonMap(const Json& value, Visit&& visit) {
    if (!value.is_array()) return;
    static const Json empty = Json::object();
    for (const Json& element : value) visit(element.is_object() ? element : empty);
}

// True for an object with at least one member.
inline bool isNonEmptyObject(const Json& value) { return value.is_object() && !value.empty(); }

// The member `key` of `object`, or null when the object lacks it (or is not
// an object at all).
const Json& jsonMember(const Json& object, std::string_view key);

// The member when it is a JSON string.
std::optional<QString> jsonText(const Json& object, std::string_view key);

// The first of `keys` that is a JSON string (later keys are looked at when
// an earlier one is missing, null or of another type).
std::optional<QString> jsonTextOf(const Json& object, std::initializer_list<std::string_view> keys);

// A text member or `fallback`.
QString jsonTextOr(const Json& object, std::string_view key, const QString& fallback);

// True only for the JSON literal true.
bool jsonBool(const Json& object, std::string_view key);

// The first of `keys` that is neither missing nor null.
const Json& jsonFirstPresent(const Json& object, std::initializer_list<std::string_view> keys);

// An ISO 8601 date, or date and time with optional fraction and zone; none
// when the text does not parse.
std::optional<QDateTime> parseJsonDateTime(const QString& text);

// The date-time of the first of `keys` that is a string. When that string
// does not parse the result is none: later keys are not tried.
std::optional<QDateTime> jsonDateTimeOf(const Json& object, std::initializer_list<std::string_view> keys);

// What QML sees for an optional field: the value, or an invalid QVariant.
template <typename T>
QVariant optionalVariant(const std::optional<T>& value) {
    return value ? QVariant::fromValue(*value) : QVariant();
}
