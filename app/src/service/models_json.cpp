/*
 * Provides the tolerant JSON reading that the model classes are built on. The lookups start from
 * jsonMember, which answers with a shared null value instead of failing, so they can be chained
 * through missing objects. On top of it the typed readers return an optional, a fallback or false
 * when the type does not fit. Numbers are accepted in several forms through lenientInt, and dates
 * go through parseJsonDateTime.
 */
#include "models_json.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <utility>

namespace {

// One constant per document type that lives until the program ends, so lookups can return it by
// reference.
template <JsonDocument J>
const J& nullJson() {
    static const J value;
    return value;
}

// Text form of a JSON value the way a loosely typed reader would print it:
// strings without quotes, everything else as its JSON text, missing as "".
template <JsonDocument J>
std::string textForm(const J& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.template get<std::string>();
    return value.dump();
}

// The whole trimmed text must be a decimal number within 64 bits: " 42 " gives 42, while "12abc",
// "2.5" and an overflowing number give nothing.
std::optional<std::int64_t> parseDecimal(const std::string& text) {
    const QString trimmed = QString::fromStdString(text).trimmed();
    bool ok = false;
    const qlonglong parsed = trimmed.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return static_cast<std::int64_t>(parsed);
}

// Cuts towards zero, so 2.9 gives 2 and -2.9 gives -2. The range is tested before the cast because
// converting a double that does not fit is undefined behaviour.
std::optional<std::int64_t> truncated(double number) {
    if (!std::isfinite(number)) return std::nullopt;
    const double whole = std::trunc(number);
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (whole >= limit || whole < -limit) return std::nullopt;
    return static_cast<std::int64_t>(whole);
}

template <JsonDocument J>
std::optional<std::int64_t> lenientInt(const J& value) {
    if (value.is_number_integer()) {
        // Unsigned values count as integers too, and one above the signed maximum, such as
        // 9223372036854775808, would turn negative in the conversion below.
        if (value.is_number_unsigned() &&
            value.template get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return value.template get<std::int64_t>();
    }
    if (value.is_number_float()) return truncated(value.template get<double>());
    // Strings are parsed as numbers here. Null, booleans, arrays and objects also arrive, and
    // their text forms fail to parse, so true does not become 1.
    return parseDecimal(textForm(value));
}

}  // namespace

template <JsonDocument J>
std::int64_t jsonInt(const J& value, std::int64_t fallback) {
    return lenientInt(value).value_or(fallback);
}

template <JsonDocument J>
std::optional<std::int64_t> nullableJsonInt(const J& value) {
    if (value.is_null()) return std::nullopt;
    return lenientInt(value);
}

template <JsonDocument J>
J jsonMap(const J& value) {
    return value.is_object() ? value : J::object();
}

// Chosen for temporaries and moved values: the object is moved out, which avoids the deep copy the
// template version makes.
Json jsonMap(Json&& value) {
    return value.is_object() ? std::move(value) : Json::object();
}

JsonTree jsonMap(JsonTree&& value) {
    return value.is_object() ? std::move(value) : JsonTree::object();
}

template <JsonDocument J>
QList<J> jsonMapList(const J& value) {
    QList<J> result;
    if (!value.is_array()) return result;
    result.reserve(static_cast<qsizetype>(value.size()));
    // A non-object element becomes an empty object rather than being dropped, so positions are
    // kept: [1, {"a": 2}] gives {} and {"a": 2}.
    for (const J& element : value) result.append(jsonMap(element));
    return result;
}

// The result points into the given document or at the shared null, so the document must outlive
// it. A missing key and an explicit null look the same to the caller.
template <JsonDocument J>
const J& jsonMember(const J& object, std::string_view key) {
    if (!object.is_object()) return nullJson<J>();
    const auto it = object.find(key);
    return it == object.end() ? nullJson<J>() : *it;
}

template <JsonDocument J>
std::optional<QString> jsonText(const J& object, std::string_view key) {
    const J& value = jsonMember(object, key);
    // Numbers are not converted to text; an empty string is valid text and is returned as such.
    if (!value.is_string()) return std::nullopt;
    return QString::fromStdString(value.template get_ref<const std::string&>());
}

template <JsonDocument J>
std::optional<QString> jsonTextOf(const J& object, std::initializer_list<std::string_view> keys) {
    for (const std::string_view key : keys) {
        if (auto text = jsonText(object, key)) return text;
    }
    return std::nullopt;
}

template <JsonDocument J>
QString jsonTextOr(const J& object, std::string_view key, const QString& fallback) {
    return jsonText(object, key).value_or(fallback);
}

template <JsonDocument J>
bool jsonBool(const J& object, std::string_view key) {
    const J& value = jsonMember(object, key);
    // Only a JSON true counts; 1 and "true" are read as false.
    return value.is_boolean() && value.template get<bool>();
}

// Skips missing and null values but not mistyped ones: with {"a": "x", "b": 3} and the keys a, b
// the result is "x". jsonTextOf, by contrast, moves on until it finds a string.
template <JsonDocument J>
const J& jsonFirstPresent(const J& object, std::initializer_list<std::string_view> keys) {
    for (const std::string_view key : keys) {
        const J& value = jsonMember(object, key);
        if (!value.is_null()) return value;
    }
    return nullJson<J>();
}

// A single pass without recursion that checks depth alone, not whether the text is valid JSON.
// With a limit of 2, "[[1]]" passes and "[[[1]]]" stops at the third bracket.
bool isJsonNestingWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is passed over, so an escaped quote does not end the
            // string and brackets behind it are still not counted.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

std::optional<QDateTime> parseJsonDateTime(const QString& text) {
    // Date, optional time with optional fraction of any length, optional zone.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?)?$)"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch()) return std::nullopt;

    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    if (!date.isValid()) return std::nullopt;
    // A date without a time means midnight, in local time, since the pattern allows a zone only
    // after a time.
    QTime time(0, 0);
    if (match.hasCaptured(4)) {
        // Fractions finer than a millisecond are cut off; nothing here needs them.
        const int milliseconds = match.hasCaptured(7) ? match.captured(7).left(3).leftJustified(3, u'0').toInt() : 0;
        time = QTime(match.captured(4).toInt(), match.captured(5).toInt(),
                     match.hasCaptured(6) ? match.captured(6).toInt() : 0, milliseconds);
        if (!time.isValid()) return std::nullopt;
    }
    // Without a zone the time is taken as local to this computer, so the same text can mean
    // different instants on different machines.
    if (!match.hasCaptured(8)) return QDateTime(date, time, Qt::LocalTime);

    const QString zone = match.captured(8);
    if (zone.compare(u"Z", Qt::CaseInsensitive) == 0) return QDateTime(date, time, Qt::UTC);
    QString digits = zone.mid(1);
    digits.remove(u':');
    const int hours = digits.left(2).toInt();
    const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
    if (hours > 23 || minutes > 59) return std::nullopt;
    // The sign applies to hours and minutes together: "+05:30" gives 19800 seconds and "-05:30"
    // gives -19800. The colon was removed above, so "+0530" gives the same result, and "+05" has
    // zero minutes.
    const int offset = (zone.startsWith(u'-') ? -1 : 1) * (hours * 3600 + minutes * 60);
    return QDateTime(date, time, Qt::OffsetFromUTC, offset);
}

template <JsonDocument J>
std::optional<QDateTime> jsonDateTimeOf(const J& object, std::initializer_list<std::string_view> keys) {
    const std::optional<QString> text = jsonTextOf(object, keys);
    if (!text) return std::nullopt;
    return parseJsonDateTime(*text);
}

// Both document types are read with the same helpers.
#define QUORIX_JSON_READERS(J)                                                                                   \
    template std::int64_t jsonInt(const J&, std::int64_t);                                                      \
    template std::optional<std::int64_t> nullableJsonInt(const J&);                                             \
    template J jsonMap(const J&);                                                                                \
    template QList<J> jsonMapList(const J&);                                                                     \
    template const J& jsonMember(const J&, std::string_view);                                                    \
    template std::optional<QString> jsonText(const J&, std::string_view);                                        \
    template std::optional<QString> jsonTextOf(const J&, std::initializer_list<std::string_view>);               \
    template QString jsonTextOr(const J&, std::string_view, const QString&);                                     \
    template bool jsonBool(const J&, std::string_view);                                                          \
    template const J& jsonFirstPresent(const J&, std::initializer_list<std::string_view>);                       \
    template std::optional<QDateTime> jsonDateTimeOf(const J&, std::initializer_list<std::string_view>);
QUORIX_JSON_READERS(Json)
QUORIX_JSON_READERS(JsonTree)
#undef QUORIX_JSON_READERS
