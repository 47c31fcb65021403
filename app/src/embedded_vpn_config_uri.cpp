/*
 * Splits a share link into scheme, user info, host, port and query pairs, and gives no result at
 * all when a part breaks the URI syntax. parseShareLinkUri cuts the text from the outside in and
 * hands the pieces to parseQuery and parseAuthority, which write into one ShareLinkUri. That
 * object is returned only after the last check, so a caller never sees a half-filled one.
 * Splitting is done on the raw text and percent-decoding afterwards, so an escaped delimiter can't
 * move a boundary. The two lookup methods then read the stored query pairs.
 */
#include "embedded_vpn_config_uri.h"

#include "embedded_vpn_config_text.h"

#include <limits>

namespace embedded_vpn_config {

namespace {

// Comparing ASCII ranges directly keeps the result independent of the locale. Bytes of non-ASCII
// characters fail here, so such characters pass the syntax checks only when percent-encoded.
bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelimiter(char c) {
    switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
        return true;
    default:
        return false;
    }
}

// True when text consists only of unreserved characters, sub-delimiters,
// well-formed percent-escapes and the extra characters given.
bool consistsOf(std::string_view text, std::string_view extra) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // The length test comes first so that the two lookahead reads stay inside text: "%4"
            // at the end has two characters left and fails.
            if (text.size() - i < 3 || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
                return false;
            }
            // Skips the two hex digits; the loop's own increment then steps past the last of them.
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelimiter(c) && extra.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// path, query and fragment characters: pchar plus "/" and "?" (the path's
// own "?" never reaches here because it starts the query).
bool isValidPathQueryOrFragment(std::string_view text) {
    return consistsOf(text, ":@/?");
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
        // The limit of three digits also keeps value at 999 or less, so the sum below can't
        // overflow. "0" passes and "01" fails; an empty octet, as in "1..2.3" or after a trailing
        // dot, fails too.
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
        // An empty side is legal next to "::", as on the left of "::1", and counts as no pieces.
        // Without "::" the zero fails the comparison with 8 in isIpv6Address.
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
        // A second "::" would leave the length of each gap undefined.
        return false;
    }
    // The left side is followed by the gap, so a dotted IPv4 ending isn't allowed there.
    const int leftPieces = countIpv6Pieces(left, false);
    const int rightPieces = countIpv6Pieces(right, true);
    // The gap must replace at least one piece, hence 7 and not 8. Both signs are checked before
    // the sum because -1 marks a malformed side and would otherwise just lower the total.
    return leftPieces >= 0 && rightPieces >= 0 && leftPieces + rightPieces <= 7;
}

bool parseAuthority(std::string_view authority, ShareLinkUri& uri) {
    std::string_view hostAndPort = authority;
    // The first "@" ends the user info. A second one lands in the host part, whose character check
    // rejects it. Colons within the user info are kept, so "user:pass" is stored as one string.
    const std::size_t at = authority.find('@');
    if (at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        if (!consistsOf(userInfo, ":") || !percentDecode(userInfo, false, uri.userInfo)) {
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
        // The host is stored without its brackets.
        uri.host = lowerText(address);
        const std::string_view rest = hostAndPort.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return false;
            }
            portText = rest.substr(1);
        }
    } else {
        // The first colon ends the name, so an IPv6 address without brackets fails: "::1" leaves
        // ":1" as port text, which isn't all digits. An empty name passes, and uri.host is then
        // empty.
        const std::size_t colon = hostAndPort.find(':');
        const std::string_view regName = hostAndPort.substr(0, colon);
        if (colon != std::string_view::npos) {
            portText = hostAndPort.substr(colon + 1);
        }
        std::string decoded;
        if (!consistsOf(regName, "") || !percentDecode(regName, false, decoded)) {
            return false;
        }
        uri.host = lowerText(decoded);
    }

    // A missing port and an empty one ("host:") both skip the loop and give 0, so callers can't
    // tell them apart from an explicit 0.
    std::int64_t port = 0;
    for (const char c : portText) {
        if (!isDigit(c)) {
            return false;
        }
        port = port * 10 + (c - '0');
        // Checking after each digit stops a long digit run well before the 64-bit value could
        // overflow. The bound is the int32 maximum, not the highest port number, so 70000 passes
        // here.
        if (port > std::numeric_limits<std::int32_t>::max()) {
            return false;
        }
    }
    uri.port = port;
    return true;
}

// Appends the pairs in link order and keeps duplicates. Empty pairs are skipped, so "a=1&&b" gives
// a with "1" and b with an empty value. The last segment sets start to size + 1, which ends the
// loop.
bool parseQuery(std::string_view query, ShareLinkUri& uri) {
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) {
            end = query.size();
        }
        const std::string_view pair = query.substr(start, end - start);
        if (!pair.empty()) {
            // Only the first "=" separates: "a=b=c" gives key a and value "b=c".
            const std::size_t equals = pair.find('=');
            std::string key;
            std::string value;
            if (!percentDecode(pair.substr(0, equals), true, key)) {
                return false;
            }
            if (equals != std::string_view::npos && !percentDecode(pair.substr(equals + 1), true, value)) {
                return false;
            }
            uri.query.emplace_back(std::move(key), std::move(value));
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

// Searches from the back, so the last of several equal keys wins. The pointer refers into query
// and is valid only while that container lives and isn't changed.
const std::string* ShareLinkUri::queryValue(std::string_view key) const {
    for (auto it = query.rbegin(); it != query.rend(); ++it) {
        if (it->first == key) {
            return &it->second;
        }
    }
    return nullptr;
}

// Looks only at the winning duplicate: for "a=1&a=" the result is null, although an earlier value
// isn't empty.
const std::string* ShareLinkUri::nonEmptyQueryValue(std::string_view key) const {
    const std::string* value = queryValue(key);
    return value != nullptr && !value->empty() ? value : nullptr;
}

std::optional<ShareLinkUri> parseShareLinkUri(std::string_view link) {
    // URI = scheme ":" hier-part [ "?" query ] [ "#" fragment ]
    const std::size_t colon = link.find(':');
    if (colon == std::string_view::npos || !isScheme(link.substr(0, colon))) {
        return std::nullopt;
    }
    ShareLinkUri uri;
    uri.scheme = lowerText(link.substr(0, colon));

    std::string_view rest = link.substr(colon + 1);
    // The fragment must go first because it may itself contain "?" and "/". The query goes next,
    // since a "/" in it would otherwise be taken for the start of the path.
    const std::size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        if (!isValidPathQueryOrFragment(rest.substr(hash + 1))) {
            return std::nullopt;
        }
        rest = rest.substr(0, hash);
    }
    const std::size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        const std::string_view query = rest.substr(question + 1);
        if (!isValidPathQueryOrFragment(query) || !parseQuery(query, uri)) {
            return std::nullopt;
        }
        rest = rest.substr(0, question);
    }

    std::string_view path = rest;
    // Without "//" there is no authority: user info, host and port keep their initial values and
    // the whole rest is checked as a path.
    if (rest.substr(0, 2) == "//") {
        const std::size_t pathStart = rest.find('/', 2);
        const std::string_view authority = rest.substr(2, pathStart == std::string_view::npos ? std::string_view::npos : pathStart - 2);
        path = pathStart == std::string_view::npos ? std::string_view{} : rest.substr(pathStart);
        if (!parseAuthority(authority, uri)) {
            return std::nullopt;
        }
    }
    // The path names nothing a share link needs, but it must still be valid.
    if (!consistsOf(path, ":@/")) {
        return std::nullopt;
    }
    return uri;
}

}  // namespace embedded_vpn_config
