/*
 * Reads loosely typed JSON without failing on a missing member or an unexpected type. Member
 * readers go through jsonMember, which answers with one shared null value when there is nothing to
 * return, so they need no separate check for absence. Integer readers share lenientInt, which
 * reports failure as an empty optional and leaves the default to its caller. Dates are first
 * picked as text by key and then matched against a single pattern.
 */
#include "models_json.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <utility>

namespace {

// One static null that lives until the program ends, which lets the lookups below return a
// reference even when nothing was found.
const Json& nullJson() {
    static const Json value;
    return value;
}

// Text form of a JSON value the way a loosely typed reader would print it:
// strings without quotes, everything else as its JSON text, missing as "".
std::string textForm(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

// Surrounding whitespace is accepted, so " 42 " gives 42. Empty text, "12.5" and numbers outside
// 64 bits give none.
std::optional<std::int64_t> parseDecimal(const std::string& text) {
    const QString trimmed = QString::fromStdString(text).trimmed();
    bool ok = false;
    const qlonglong parsed = trimmed.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return static_cast<std::int64_t>(parsed);
}

std::optional<std::int64_t> truncated(double number) {
    if (!std::isfinite(number)) return std::nullopt;
    const double whole = std::trunc(number);
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    // The lower bound is inclusive because -2^63 itself fits. The check must precede the cast,
    // which is undefined for a value out of range.
    if (whole >= limit || whole < -limit) return std::nullopt;
    return static_cast<std::int64_t>(whole);
}

std::optional<std::int64_t> lenientInt(const Json& value) {
    if (value.is_number_integer()) {
        // is_number_integer is true for unsigned values as well, and one above the int64 maximum
        // would turn negative in the conversion below.
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) return truncated(value.get<double>());
    // Null becomes "" here and true becomes "true"; neither parses as a number, so both give none,
    // as do arrays and objects.
    return parseDecimal(textForm(value));
}

}  // namespace

std::int64_t jsonInt(const Json& value, std::int64_t fallback) {
    return lenientInt(value).value_or(fallback);
}

std::optional<std::int64_t> nullableJsonInt(const Json& value) {
    if (value.is_null()) return std::nullopt;
    return lenientInt(value);
}

Json jsonMap(const Json& value) {
    return value.is_object() ? value : Json::object();
}

// An object is left in a moved-from state, so the caller must not read it afterwards.
Json jsonMap(Json&& value) {
    return value.is_object() ? std::move(value) : Json::object();
}

QList<Json> jsonMapList(const Json& value) {
    QList<Json> result;
    if (!value.is_array()) return result;
    result.reserve(static_cast<qsizetype>(value.size()));
    // Elements that aren't objects become empty objects instead of being skipped, so size and
    // indexes match the array: [{"a":1}, 5] gives two entries.
    for (const Json& element : value) result.append(jsonMap(element));
    return result;
}

// The result may point into object, so it must not outlive it; passing a temporary and keeping the
// reference would leave it dangling.
const Json& jsonMember(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullJson();
    const auto it = object.find(key);
    return it == object.end() ? nullJson() : *it;
}

std::optional<QString> jsonText(const Json& object, std::string_view key) {
    const Json& value = jsonMember(object, key);
    if (!value.is_string()) return std::nullopt;
    return QString::fromStdString(value.get_ref<const std::string&>());
}

std::optional<QString> jsonTextOf(const Json& object, std::initializer_list<std::string_view> keys) {
    for (const std::string_view key : keys) {
        // An empty string counts as found and ends the search.
        if (auto text = jsonText(object, key)) return text;
    }
    return std::nullopt;
}

QString jsonTextOr(const Json& object, std::string_view key, const QString& fallback) {
    return jsonText(object, key).value_or(fallback);
}

bool jsonBool(const Json& object, std::string_view key) {
    const Json& value = jsonMember(object, key);
    return value.is_boolean() && value.get<bool>();
}

const Json& jsonFirstPresent(const Json& object, std::initializer_list<std::string_view> keys) {
    for (const std::string_view key : keys) {
        const Json& value = jsonMember(object, key);
        // Only null is passed over: false, 0, "" and empty containers count as present.
        if (!value.is_null()) return value;
    }
    return nullJson();
}

std::optional<QDateTime> parseJsonDateTime(const QString& text) {
    // Date, optional time with optional fraction of any length, optional zone.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?)?$)"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch()) return std::nullopt;

    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    // The pattern checks digits only; this rejects dates such as 2024-02-30.
    if (!date.isValid()) return std::nullopt;
    QTime time(0, 0);
    // A date alone means midnight. The fraction is padded to three digits before conversion, so
    // ".5" gives 500 ms and not 5, while ".123456" gives 123.
    if (match.hasCaptured(4)) {
        // Fractions finer than a millisecond are cut off; nothing here needs them.
        const int milliseconds = match.hasCaptured(7) ? match.captured(7).left(3).leftJustified(3, u'0').toInt() : 0;
        time = QTime(match.captured(4).toInt(), match.captured(5).toInt(),
                     match.hasCaptured(6) ? match.captured(6).toInt() : 0, milliseconds);
        if (!time.isValid()) return std::nullopt;
    }
    // Text without a zone is taken as the device's local time, so the same string can mean
    // different instants on different machines.
    if (!match.hasCaptured(8)) return QDateTime(date, time, Qt::LocalTime);

    const QString zone = match.captured(8);
    if (zone.compare(u"Z", Qt::CaseInsensitive) == 0) return QDateTime(date, time, Qt::UTC);
    // Dropping the sign and the colon makes "+05:30", "+0530" and "+05" readable by position. For
    // "+05:30" the digits are "0530", and the offset is 5 * 3600 + 30 * 60 = 19800 seconds.
    QString digits = zone.mid(1);
    digits.remove(u':');
    const int hours = digits.left(2).toInt();
    const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
    if (hours > 23 || minutes > 59) return std::nullopt;
    const int offset = (zone.startsWith(u'-') ? -1 : 1) * (hours * 3600 + minutes * 60);
    return QDateTime(date, time, Qt::OffsetFromUTC, offset);
}

std::optional<QDateTime> jsonDateTimeOf(const Json& object, std::initializer_list<std::string_view> keys) {
    const std::optional<QString> text = jsonTextOf(object, keys);
    if (!text) return std::nullopt;
    return parseJsonDateTime(*text);
}
