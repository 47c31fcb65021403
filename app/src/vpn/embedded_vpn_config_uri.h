// Share links read as generic RFC 3986 URIs.
//
// QUrl is not used here because it changes what the link says before we see
// it: it refuses ports above 65535 (the outbound builder, not the link
// reader, judges those, with the other values the runtime cannot take) and
// runs IDNA on host names, so it refuses valid RFC 3986 host names with
// percent-escapes or sub-delimiters. This reader follows the RFC grammar
// with the leniencies real subscriptions need: the name after "#" is cut off
// unread, and raw UTF-8 text is taken in the user information, the path and
// the query (never in the host). It hands the components over decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace embedded_vpn_config {

struct ShareLinkUri {
    std::string scheme;    // lower case
    std::string userInfo;  // percent-decoded ("+" stays "+"), not trimmed
    std::string host;      // percent-decoded, lower case; IPv6 without brackets
    std::int64_t port = 0;  // 0 when the link names no port
    // The query's pairs in link order: keys decoded, values as written (a
    // view into the parsed link, which must outlive this value). Every value
    // was checked to decode cleanly; it is decoded on lookup because a link
    // reads only a few of its keys.
    struct QueryPair {
        std::string key;
        std::string_view rawValue;
    };
    std::vector<QueryPair> query;

    // The form-decoded value ("+" reads as a space) last given for key, or
    // nothing when the key does not occur.
    std::optional<std::string> queryValue(std::string_view key) const;
    // The same, but an empty value counts as absent.
    std::optional<std::string> nonEmptyQueryValue(std::string_view key) const;
};

// Parses link (already trimmed, valid UTF-8) as an absolute URI, ignoring
// everything from the first "#" on. Returns nothing when the rest breaks the
// grammar (as widened above), when an escape does not decode to UTF-8 text,
// when the host is an IP literal other than IPv6, or when the port does not
// fit an int32.
std::optional<ShareLinkUri> parseShareLinkUri(std::string_view link);

// Calls visit(rawKey, rawValue) for each non-empty "&"-separated pair; a
// pair without "=" has an empty value. Stops early when visit returns false.
template <typename Visit>
inline bool forEachQueryPair(std::string_view query, Visit visit) {
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) {
            end = query.size();
        }
        const std::string_view pair = query.substr(start, end - start);
        if (!pair.empty()) {
            const std::size_t equals = pair.find('=');
            const std::string_view value = equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1);
            if (!visit(pair.substr(0, equals), value)) {
                return false;
            }
        }
        start = end + 1;
    }
    return true;
}

}  // namespace embedded_vpn_config
