// The pieces of HTTP handling that need no network: reading an answer into
// JSON, deriving the error code of a failed answer, the refresh cookie, and
// escaping identifiers into one path segment.
#pragma once

#include "models_json.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// One finished HTTP exchange, as far as the client looks at it.
struct HttpResponse {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    // Every "set-cookie" header of the answer joined with ", ", the way the
    // header arrives when several cookies are set at once.
    QByteArray setCookie;
    std::optional<QByteArray> etag;
};

// The answer's JSON as an object. An empty body is an empty object whatever
// its content type, and so is any JSON value that is not an object. The body
// is read in the character set its content type names (UTF-8 when none).
// Throws ApiException "invalid_server_response" for a body that is not valid
// in that set, for malformed JSON, for JSON nested deeper than
// kMaxJsonNesting and for a set Qt cannot decode.
Json decodeJsonObject(const HttpResponse& response);
// The same, into the node-based document: for large answers that are only
// read, where it parses about twice as fast (key order does not matter there).
JsonTree decodeJsonTree(const HttpResponse& response);

// The error code of a failed answer: "detail", else "error" when it is a
// string, else "http_" + status. The body is read in its labelled character
// set when Qt knows it, else as UTF-8. A body that is not JSON (or nests
// deeper than kMaxJsonNesting) gives
// "invalid_server_response", or "http_" + status when `keepStatusCodeOnMalformedBody`.
QString responseErrorCode(const HttpResponse& response, bool keepStatusCodeOnMalformedBody);

// The refresh cookie as its first name=value pair, or none when the value
// spans lines or its first part is not a usable name=value pair.
std::optional<QString> webCookieFromSetCookie(const QString& value);

// `text` escaped as one URI path segment: everything but ASCII letters,
// digits and - _ . ! ~ * ' ( ) is percent-encoded, non-ASCII as UTF-8 bytes.
QString encodePathComponent(const QString& text);
