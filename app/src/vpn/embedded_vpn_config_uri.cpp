#include "embedded_vpn_config_uri.h"

#include "embedded_vpn_config_text.h"

#include <algorithm>
#include <array>
#include <limits>

namespace embedded_vpn_config {

namespace {

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Character classes of RFC 3986, as bits of one lookup table.
enum CharClass : unsigned char {
    plainChar = 1,      // unreserved or sub-delimiter
    colonOrAt = 2,      // ":" and "@" (path, query, user info)
    slashOrQuestion = 4,  // "/" and "?" (query)
    // Bytes of raw UTF-8 text (the whole link is checked to be UTF-8 first).
    // RFC 3986 wants them escaped, but real subscriptions carry passwords
    // and query values in plain text, and lenient readers take them as
    // that text.
    utf8Byte = 8,
};

constexpr std::array<unsigned char, 256> charClasses = [] {
    std::array<unsigned char, 256> table{};
    for (unsigned char c = 'a'; c <= 'z'; ++c) {
        table[c] = plainChar;
        table[c - 'a' + 'A'] = plainChar;
    }
    for (unsigned char c = '0'; c <= '9'; ++c) {
        table[c] = plainChar;
    }
    for (const unsigned char c : std::string_view("-._~!$&'()*+,;=")) {
        table[c] = plainChar;
    }
    table[':'] = colonOrAt;
    table['@'] = colonOrAt;
    table['/'] = slashOrQuestion;
    table['?'] = slashOrQuestion;
    for (unsigned c = 0x80; c <= 0xFF; ++c) {
        table[c] = utf8Byte;
    }
    return table;
}();

// True when text consists only of characters of the allowed classes and
// well-formed percent-escapes.
bool consistsOf(std::string_view text, unsigned allowed) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (text.size() - i < 3 || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
                return false;
            }
            i += 2;
        } else if ((charClasses[static_cast<unsigned char>(c)] & allowed) == 0) {
            return false;
        }
    }
    return true;
}

// Path and query characters: pchar plus "/" and "?" (the path's own "?"
// never reaches here because it starts the query), plus raw UTF-8 text.
bool isValidPathOrQuery(std::string_view text) {
    return consistsOf(text, plainChar | colonOrAt | slashOrQuestion | utf8Byte);
}

bool isScheme(std::string_view text) {
    if (text.empty() || !isAlpha(text.front())) {
        return false;
    }
    for (const char c : text) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

// dec-octet "." dec-octet "." dec-octet "." dec-octet, without leading zeros.
bool isIpv4Address(std::string_view text) {
    int octets = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view octet = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (octet.empty() || octet.size() > 3 || (octet.size() > 1 && octet.front() == '0')) {
            return false;
        }
        int value = 0;
        for (const char c : octet) {
            if (!isDigit(c)) {
                return false;
            }
            value = value * 10 + (c - '0');
        }
        if (value > 255) {
            return false;
        }
        ++octets;
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    return octets == 4;
}

// Counts the 16-bit pieces of one side of an IPv6 address ("a:b:c", maybe
// ending in a dotted IPv4 address worth two pieces); -1 when malformed.
int countIpv6Pieces(std::string_view side, bool mayEndInIpv4) {
    if (side.empty()) {
        return 0;
    }
    int pieces = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = side.find(':', start);
        const std::string_view piece = side.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        if (colon == std::string_view::npos && mayEndInIpv4 && piece.find('.') != std::string_view::npos) {
            return isIpv4Address(piece) ? pieces + 2 : -1;
        }
        if (piece.empty() || piece.size() > 4) {
            return -1;
        }
        for (const char c : piece) {
            if (!isHexDigit(c)) {
                return -1;
            }
        }
        ++pieces;
        if (colon == std::string_view::npos) {
            return pieces;
        }
        start = colon + 1;
    }
}

bool isIpv6Address(std::string_view text) {
    const std::size_t gap = text.find("::");
    if (gap == std::string_view::npos) {
        return countIpv6Pieces(text, true) == 8;
    }
    const std::string_view left = text.substr(0, gap);
    const std::string_view right = text.substr(gap + 2);
    if (right.find("::") != std::string_view::npos) {
        return false;
    }
    const int leftPieces = countIpv6Pieces(left, false);
    const int rightPieces = countIpv6Pieces(right, true);
    return leftPieces >= 0 && rightPieces >= 0 && leftPieces + rightPieces <= 7;
}

bool parseAuthority(std::string_view authority, ShareLinkUri& uri) {
    std::string_view hostAndPort = authority;
    const std::size_t at = authority.find('@');
    if (at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        // No "@" can be left in it: the authority was split at the first one.
        if (!consistsOf(userInfo, plainChar | colonOrAt | utf8Byte)) {
            return false;
        }
        if (!percentDecode(userInfo, false, uri.userInfo)) {
            return false;
        }
        hostAndPort = authority.substr(at + 1);
    }

    std::string_view portText;
    if (!hostAndPort.empty() && hostAndPort.front() == '[') {
        const std::size_t close = hostAndPort.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        const std::string_view address = hostAndPort.substr(1, close - 1);
        // IPvFuture literals are valid syntax but name nothing a runtime can
        // connect to, so only IPv6 is taken.
        if (!isIpv6Address(address)) {
            return false;
        }
        uri.host = lowerText(address);
        const std::string_view rest = hostAndPort.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return false;
            }
            portText = rest.substr(1);
        }
    } else {
        const std::size_t colon = hostAndPort.find(':');
        const std::string_view regName = hostAndPort.substr(0, colon);
        if (colon != std::string_view::npos) {
            portText = hostAndPort.substr(colon + 1);
        }
        std::string decoded;
        if (!consistsOf(regName, plainChar) || !percentDecode(regName, false, decoded)) {
            return false;
        }
        uri.host = lowerText(decoded);
    }

    std::int64_t port = 0;
    for (const char c : portText) {
        if (!isDigit(c)) {
            return false;
        }
        port = port * 10 + (c - '0');
        if (port > std::numeric_limits<std::int32_t>::max()) {
            return false;
        }
    }
    uri.port = port;
    return true;
}

// Splits the query into pairs; every key and value must decode to UTF-8
// text, read or not.
bool parseQuery(std::string_view query, ShareLinkUri& uri) {
    uri.query.reserve(static_cast<std::size_t>(std::count(query.begin(), query.end(), '&')) + 1);
    std::string scratch;
    return forEachQueryPair(query, [&](std::string_view rawKey, std::string_view rawValue) {
        ShareLinkUri::QueryPair pair;
        if (!percentDecode(rawKey, true, pair.key)) {
            return false;
        }
        if (rawValue.find('%') != std::string_view::npos && !percentDecode(rawValue, true, scratch)) {
            return false;
        }
        pair.rawValue = rawValue;
        uri.query.push_back(std::move(pair));
        return true;
    });
}

}  // namespace

std::optional<std::string> ShareLinkUri::queryValue(std::string_view key) const {
    for (auto it = query.rbegin(); it != query.rend(); ++it) {
        if (it->key == key) {
            std::string value;
            percentDecode(it->rawValue, true, value);  // checked when the link was parsed
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::string> ShareLinkUri::nonEmptyQueryValue(std::string_view key) const {
    std::optional<std::string> value = queryValue(key);
    if (value && value->empty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<ShareLinkUri> parseShareLinkUri(std::string_view link) {
    // URI = scheme ":" hier-part [ "?" query ] [ "#" fragment ]
    const std::size_t colon = link.find(':');
    if (colon == std::string_view::npos || !isScheme(link.substr(0, colon))) {
        return std::nullopt;
    }
    ShareLinkUri uri;
    uri.scheme = lowerText(link.substr(0, colon));

    // The name after "#" is never read (names come from the node records),
    // and real names hold blanks, emoji and stray "%": it is cut off unread
    // so that a node's display name can never cost the user the connection.
    std::string_view rest = link.substr(colon + 1);
    rest = rest.substr(0, rest.find('#'));
    const std::size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        const std::string_view query = rest.substr(question + 1);
        if (!isValidPathOrQuery(query) || !parseQuery(query, uri)) {
            return std::nullopt;
        }
        rest = rest.substr(0, question);
    }

    std::string_view path = rest;
    if (rest.substr(0, 2) == "//") {
        const std::size_t pathStart = rest.find('/', 2);
        const std::string_view authority = rest.substr(2, pathStart == std::string_view::npos ? std::string_view::npos : pathStart - 2);
        path = pathStart == std::string_view::npos ? std::string_view{} : rest.substr(pathStart);
        if (!parseAuthority(authority, uri)) {
            return std::nullopt;
        }
    }
    // The path names nothing a share link needs, but it must still be valid.
    if (!isValidPathOrQuery(path)) {
        return std::nullopt;
    }
    return uri;
}

}  // namespace embedded_vpn_config
