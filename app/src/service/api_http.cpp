#include "api_http.h"

#include "api_exception.h"

#include <QStringDecoder>
#include <QUrl>

namespace {

// The character set named in a content type, lower case; empty when none.
QByteArray charsetOf(const QByteArray& contentType) {
    for (const QByteArray& parameter : contentType.split(';')) {
        const QByteArray trimmed = parameter.trimmed();
        if (!trimmed.toLower().startsWith("charset=")) continue;
        QByteArray value = trimmed.mid(8).trimmed().toLower();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

// Parses strictly: nlohmann rejects malformed UTF-8 as well as bad JSON, and
// nesting beyond kMaxJsonNesting is refused before the parse.
template <typename Document = Json>
std::optional<Document> parseBody(const QByteArray& body) {
    if (!isJsonNestingWithin(std::string_view(body.constData(), static_cast<std::size_t>(body.size())))) {
        return std::nullopt;
    }
    try {
        return Document::parse(body.constBegin(), body.constEnd());
    } catch (const typename Document::exception&) {
        return std::nullopt;
    }
}

// The body as UTF-8 in the character set its content type names. UTF-8 and
// its ASCII subset pass unchanged (the JSON reader checks them strictly);
// another set Qt can decode is decoded, and a byte that is not valid in it
// is a malformed body. "Locale" is refused: the service's bytes have nothing
// to do with this computer's locale.
std::optional<QByteArray> utf8Body(const QByteArray& body, const QByteArray& charset) {
    if (charset.isEmpty() || charset == "utf-8" || charset == "utf8" || charset == "us-ascii") return body;
    QStringDecoder decoder(charset.constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid() || qstrcmp(decoder.name(), "Locale") == 0) return std::nullopt;
    const QString text = decoder.decode(body);
    if (decoder.hasError()) return std::nullopt;
    return text.toUtf8();
}

template <typename Document>
Document decodeObject(const HttpResponse& response) {
    // An empty answer carries no text, so its label does not matter.
    if (response.body.isEmpty()) return Document::object();
    const std::optional<QByteArray> text = utf8Body(response.body, charsetOf(response.contentType));
    std::optional<Document> parsed = text ? parseBody<Document>(*text) : std::nullopt;
    if (!parsed) throw ApiException(QStringLiteral("invalid_server_response"));
    return jsonMap(std::move(*parsed));
}

}  // namespace

Json decodeJsonObject(const HttpResponse& response) { return decodeObject<Json>(response); }

JsonTree decodeJsonTree(const HttpResponse& response) { return decodeObject<JsonTree>(response); }

QString responseErrorCode(const HttpResponse& response, bool keepStatusCodeOnMalformedBody) {
    const QString statusCode = QStringLiteral("http_%1").arg(response.status);
    if (response.body.isEmpty()) return statusCode;
    // Read in its labelled character set like a successful answer; an
    // unknown label does not hide a code that reads as UTF-8.
    const std::optional<QByteArray> text = utf8Body(response.body, charsetOf(response.contentType));
    const std::optional<Json> parsed = parseBody(text.value_or(response.body));
    if (!parsed) return keepStatusCodeOnMalformedBody ? statusCode : QStringLiteral("invalid_server_response");
    const Json object = jsonMap(*parsed);
    if (auto detail = jsonText(object, "detail")) return *detail;
    if (auto error = jsonText(object, "error")) return *error;
    return statusCode;
}

std::optional<QString> webCookieFromSetCookie(const QString& value) {
    if (value.contains(u'\r') || value.contains(u'\n')) return std::nullopt;
    const QString pair = value.section(u';', 0, 0).trimmed();
    // A name before the first "=", and no "=" as the last character.
    if (pair.indexOf(u'=') < 1 || pair.endsWith(u'=')) return std::nullopt;
    return pair;
}

QString encodePathComponent(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "!~*'()"));
}
