/*
 * Turns raw HTTP replies into what the API code works with: a JSON object, an error code or a
 * cookie pair, and escapes text for request paths. Bodies are parsed strictly, and what cannot be
 * read becomes the code invalid_server_response, thrown by decodeJsonObject and returned by
 * responseErrorCode unless its caller prefers the status code. The functions share no state.
 */
#include "api_http.h"

#include "api_exception.h"

#include <QUrl>

namespace {

// The character set named in a content type, lower case; empty when none.
QByteArray charsetOf(const QByteArray& contentType) {
    for (const QByteArray& parameter : contentType.split(';')) {
        const QByteArray trimmed = parameter.trimmed();
        if (!trimmed.toLower().startsWith("charset=")) continue;
        QByteArray value = trimmed.mid(8).trimmed().toLower();
        // Quotes go only as a pair, and the size check keeps a lone quote from counting as both
        // ends.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

void requireKnownCharset(const HttpResponse& response) {
    const QByteArray charset = charsetOf(response.contentType);
    if (charset.isEmpty() || charset == "utf-8" || charset == "utf8" || charset == "us-ascii") return;
    throw ApiException(QStringLiteral("invalid_server_response"));
}

// Parses strictly: nlohmann rejects malformed UTF-8 as well as bad JSON.
std::optional<Json> parseBody(const QByteArray& body) {
    try {
        return Json::parse(body.constBegin(), body.constEnd());
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

Json decodeJsonObject(const HttpResponse& response) {
    requireKnownCharset(response);
    // A reply without a body reads as an empty object, though its charset has been checked
    // already.
    if (response.body.isEmpty()) return Json::object();
    std::optional<Json> parsed = parseBody(response.body);
    if (!parsed) throw ApiException(QStringLiteral("invalid_server_response"));
    return jsonMap(std::move(*parsed));
}

QString responseErrorCode(const HttpResponse& response, bool keepStatusCodeOnMalformedBody) {
    const QString statusCode = QStringLiteral("http_%1").arg(response.status);
    if (response.body.isEmpty()) return statusCode;
    const std::optional<Json> parsed = parseBody(response.body);
    if (!parsed) return keepStatusCodeOnMalformedBody ? statusCode : QStringLiteral("invalid_server_response");
    const Json object = jsonMap(*parsed);
    // The most specific text wins: detail, then error, then the status, such as http_404.
    if (auto detail = jsonText(object, "detail")) return *detail;
    if (auto error = jsonText(object, "error")) return *error;
    return statusCode;
}

std::optional<QString> webCookieFromSetCookie(const QString& value) {
    if (value.contains(u'\r') || value.contains(u'\n')) return std::nullopt;
    // Drops the attributes: "sid=abc; Path=/" gives "sid=abc".
    const QString pair = value.section(u';', 0, 0).trimmed();
    // A name before the first "=", and no "=" as the last character.
    if (pair.indexOf(u'=') < 1 || pair.endsWith(u'=')) return std::nullopt;
    return pair;
}

QString encodePathComponent(const QString& text) {
    // A slash becomes %2F, so the text stays one path segment.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "!~*'()"));
}
