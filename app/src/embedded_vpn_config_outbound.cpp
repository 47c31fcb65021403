/*
 * Turns one proxy share link into an outbound object for the connection document. _parseOutbound()
 * checks the text, reads it as a URI and picks a builder by scheme. The URI-based builders share
 * base() for the server part and the TLS and transport helpers for the query options, while
 * _vmess() takes its fields from a Base64-coded JSON payload. A link that is refused ends in an
 * EmbeddedVpnConfigException, so no partly filled object is returned. The functions keep no state
 * between calls.
 */
#include "embedded_vpn_config_outbound.h"

#include "embedded_vpn_config_text.h"
#include "embedded_vpn_config_uri.h"

#include <QByteArray>

#include <charconv>
#include <optional>

namespace embedded_vpn_config {

using nlohmann::ordered_json;

namespace {

// The local resolver of the connection document; node host names are looked
// up outside the tunnel through it.
constexpr const char* bootstrapDnsTag = "bootstrap-dns";

// Being noreturn lets callers use a value right after its check, and lets _parseOutbound() end in
// a call to this without a return.
[[noreturn]] void fail(const char16_t* message) {
    throw EmbeddedVpnConfigException(QString::fromUtf16(message));
}

void requireServer(const ShareLinkUri& uri) {
    if (uri.host.empty() || uri.port <= 0) {
        fail(unsupportedFormatMessage);
    }
}

// The ordered JSON type keeps insertion order, so these common keys come first in the output and
// each builder adds its own behind them.
ordered_json base(const ShareLinkUri& uri, const char* type, std::string_view tag) {
    requireServer(uri);
    ordered_json outbound = ordered_json::object();
    outbound["type"] = type;
    outbound["tag"] = tag;
    outbound["server"] = uri.host;
    outbound["server_port"] = uri.port;
    outbound["domain_resolver"] = bootstrapDnsTag;
    return outbound;
}

// Decoded, trimmed user information that must not be empty.
std::string requiredTrimmedUserInfo(const ShareLinkUri& uri) {
    std::string value = trimmedText(uri.userInfo);
    if (value.empty()) {
        fail(incompleteProfileMessage);
    }
    return value;
}

// A decimal integer with an optional sign, nothing else around it.
std::optional<std::int64_t> parseDecimalInteger(std::string_view text) {
    // std::from_chars takes a minus but no plus, so the plus is removed by hand. "+443" gives 443,
    // while "+-5" is refused here, as it would otherwise pass as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "443x" stops early and a value too large for 64 bits sets
    // the error, so both give none.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The text form of a VMess payload value; JSON null counts as absent.
std::optional<std::string> textOf(const nlohmann::json& payload, const char* key) {
    const auto it = payload.find(key);
    if (it == payload.end() || it->is_null()) {
        return std::nullopt;
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    // Payloads write numbers bare or in quotes; dump() turns a bare 443 into "443", so both take
    // the same path afterwards.
    return it->dump();
}

// The six-bit value of a standard Base64 letter, or -1. The padding sign gives -1 too, so
// _decodeBase64() handles it before asking here.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

ordered_json _tls(const ShareLinkUri& uri) {
    ordered_json tls = ordered_json::object();
    tls["enabled"] = true;
    if (const std::string* sni = uri.nonEmptyQueryValue("sni")) {
        tls["server_name"] = *sni;
    }
    // Only the exact value 1 sets the key; "true" or "yes" leaves it out.
    if (const std::string* allowInsecure = uri.queryValue("allowInsecure"); allowInsecure != nullptr && *allowInsecure == "1") {
        tls["insecure"] = true;
    }
    if (const std::string* fingerprint = uri.nonEmptyQueryValue("fp")) {
        tls["utls"] = ordered_json{{"enabled", true}, {"fingerprint", *fingerprint}};
    }
    // The public key alone switches this block on. A short id without a key is ignored, and the
    // link's security value is not consulted here.
    if (const std::string* publicKey = uri.nonEmptyQueryValue("pbk")) {
        ordered_json reality = ordered_json::object();
        reality["enabled"] = true;
        reality["public_key"] = *publicKey;
        if (const std::string* shortId = uri.nonEmptyQueryValue("sid")) {
            reality["short_id"] = *shortId;
        }
        tls["reality"] = std::move(reality);
    }
    return tls;
}

// Adds to the given outbound in place. With forceTls, as for Trojan, the TLS block is written
// whatever the security value says; otherwise only for tls or reality in any letter case.
void _addTlsAndTransport(ordered_json& outbound, const ShareLinkUri& uri, bool forceTls) {
    const std::string* security = uri.queryValue("security");
    const std::string securityLower = security != nullptr ? lowerText(*security) : std::string();
    if (forceTls || securityLower == "tls" || securityLower == "reality") {
        outbound["tls"] = _tls(uri);
    }

    const std::string* type = uri.nonEmptyQueryValue("type");
    if (type == nullptr) {
        return;
    }
    std::string transportType = lowerText(*type);
    // Plain TCP is expressed by having no transport block, so "tcp" and a missing type give the
    // same result.
    if (transportType == "tcp") {
        return;
    }
    ordered_json transport = ordered_json::object();
    transport["type"] = std::move(transportType);
    if (const std::string* path = uri.nonEmptyQueryValue("path")) {
        transport["path"] = *path;
    }
    if (const std::string* host = uri.nonEmptyQueryValue("host")) {
        transport["headers"] = ordered_json{{"Host", *host}};
    }
    if (const std::string* serviceName = uri.nonEmptyQueryValue("serviceName")) {
        transport["service_name"] = *serviceName;
    }
    outbound["transport"] = std::move(transport);
}

ordered_json _vless(const ShareLinkUri& uri, std::string_view tag) {
    // Checked before base() looks at the server, so a link lacking both is reported as an
    // incomplete profile, not as an unsupported format.
    std::string uuid = requiredTrimmedUserInfo(uri);
    ordered_json outbound = base(uri, "vless", tag);
    outbound["uuid"] = std::move(uuid);
    if (const std::string* flow = uri.nonEmptyQueryValue("flow")) {
        outbound["flow"] = *flow;
    }
    _addTlsAndTransport(outbound, uri, false);
    return outbound;
}

ordered_json _trojan(const ShareLinkUri& uri, std::string_view tag) {
    std::string password = requiredTrimmedUserInfo(uri);
    ordered_json outbound = base(uri, "trojan", tag);
    outbound["password"] = std::move(password);
    _addTlsAndTransport(outbound, uri, true);
    return outbound;
}

ordered_json _shadowsocks(const ShareLinkUri& uri, std::string_view tag) {
    // SIP002 links carry "method:password" either in clear or in Base64; the
    // clear form is recognised by its colon. Not trimmed: a password may
    // begin or end with a blank.
    std::string credentials = uri.userInfo;
    if (credentials.find(':') == std::string::npos) {
        // For example, "YWVzOnB3" has no colon and decodes to "aes:pw", which gives the method
        // "aes" and the password "pw".
        credentials = _decodeBase64(credentials);
    }
    const std::size_t colon = credentials.find(':');
    // Both sides must be filled: ":pw" and "aes:" are refused. The split is at the first colon, so
    // later ones belong to the password.
    if (colon == std::string::npos || colon == 0 || colon == credentials.size() - 1) {
        fail(incompleteProfileMessage);
    }
    ordered_json outbound = base(uri, "shadowsocks", tag);
    outbound["method"] = credentials.substr(0, colon);
    outbound["password"] = credentials.substr(colon + 1);
    return outbound;
}

ordered_json _hysteria2(const ShareLinkUri& uri, std::string_view tag) {
    std::string password = requiredTrimmedUserInfo(uri);
    ordered_json outbound = base(uri, "hysteria2", tag);
    outbound["password"] = std::move(password);
    // Hysteria2 and TUIC run over QUIC, which includes TLS, so both write the block
    // unconditionally and read no transport options.
    outbound["tls"] = _tls(uri);
    const std::string* obfsType = uri.nonEmptyQueryValue("obfs");
    // An empty obfuscation password is still a deliberate setting.
    const std::string* obfsPassword = uri.queryValue("obfs-password");
    if (obfsType != nullptr && obfsPassword != nullptr) {
        outbound["obfs"] = ordered_json{{"type", *obfsType}, {"password", *obfsPassword}};
    }
    return outbound;
}

ordered_json _tuic(const ShareLinkUri& uri, std::string_view tag) {
    const std::string credentials = trimmedText(uri.userInfo);
    const std::size_t firstColon = credentials.find(':');
    // At least two pieces, the first and the last non-empty; the password is
    // everything after the first colon, so it may contain colons itself.
    if (firstColon == std::string::npos || firstColon == 0 || credentials.back() == ':') {
        fail(incompleteProfileMessage);
    }
    ordered_json outbound = base(uri, "tuic", tag);
    // "id:a:b" gives the uuid "id" and the password "a:b".
    outbound["uuid"] = credentials.substr(0, firstColon);
    outbound["password"] = credentials.substr(firstColon + 1);
    outbound["tls"] = _tls(uri);
    return outbound;
}

// Works on the link text instead of a parsed URI, because host, port and id all sit inside the
// encoded payload.
ordered_json _vmess(std::string_view link, std::string_view tag) {
    const std::size_t separator = link.find("://");
    if (separator == std::string_view::npos) {
        fail(incompleteProfileMessage);
    }
    // Everything behind "://" must be Base64, so a link with a query or a "#name" at its end is
    // refused.
    const std::string payloadText = _decodeBase64(link.substr(separator + 3));
    // With exceptions switched off, bad JSON gives a discarded value, which the object test below
    // turns away together with arrays and plain values.
    const nlohmann::json payload = nlohmann::json::parse(payloadText, nullptr, false);
    if (!payload.is_object()) {
        fail(incompleteProfileMessage);
    }

    const std::optional<std::string> add = textOf(payload, "add");
    const std::optional<std::string> id = textOf(payload, "id");
    const std::optional<std::string> portText = textOf(payload, "port");
    const std::string server = add ? trimmedText(*add) : std::string();
    const std::string uuid = id ? trimmedText(*id) : std::string();
    const std::optional<std::int64_t> port = portText ? parseDecimalInteger(*portText) : std::nullopt;
    // The port is not trimmed, unlike the server and the id: "443" passes, " 443" does not.
    if (server.empty() || uuid.empty() || !port || *port < 1) {
        fail(incompleteProfileMessage);
    }

    ordered_json outbound = ordered_json::object();
    outbound["type"] = "vmess";
    outbound["tag"] = tag;
    outbound["server"] = server;
    outbound["server_port"] = *port;
    outbound["uuid"] = uuid;
    const std::optional<std::string> security = textOf(payload, "scy");
    outbound["security"] = security && !security->empty() ? *security : std::string("auto");
    if (const std::optional<std::string> alterIdText = textOf(payload, "aid")) {
        // An alter id that is no integer is left out and does not spoil the profile, unlike a bad
        // port.
        if (const std::optional<std::int64_t> alterId = parseDecimalInteger(*alterIdText)) {
            outbound["alter_id"] = *alterId;
        }
    }

    if (const std::optional<std::string> tls = textOf(payload, "tls"); tls && !tls->empty()) {
        ordered_json tlsObject = ordered_json::object();
        tlsObject["enabled"] = true;
        if (const std::optional<std::string> sni = textOf(payload, "sni"); sni && !sni->empty()) {
            tlsObject["server_name"] = *sni;
        }
        outbound["tls"] = std::move(tlsObject);
    }

    // VMess payloads compare "tcp" case-sensitively, unlike the URI schemes.
    if (const std::optional<std::string> network = textOf(payload, "net"); network && !network->empty() && *network != "tcp") {
        ordered_json transport = ordered_json::object();
        transport["type"] = *network;
        if (const std::optional<std::string> path = textOf(payload, "path"); path && !path->empty()) {
            transport["path"] = *path;
        }
        if (const std::optional<std::string> host = textOf(payload, "host"); host && !host->empty()) {
            transport["headers"] = ordered_json{{"Host", *host}};
        }
        outbound["transport"] = std::move(transport);
    }
    return outbound;
}

std::string _decodeBase64(std::string_view text) {
    // Normalise to padded standard Base64: URL-safe letters mapped, escapes
    // undone, every character checked, padding verified or added.
    std::string normalized;
    // At most two padding signs are added at the end, hence the two extra places.
    normalized.reserve(text.size() + 2);
    std::size_t paddingStart = std::string::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '-') {
            c = '+';
        } else if (c == '_') {
            c = '/';
        } else if (c == '%') {
            // The length test keeps both reads inside the text, and the second digit is read only
            // when the first was valid. "%3D" gives 3 * 16 + 13 = 61, the code of "=".
            const int high = text.size() - i >= 3 ? hexValue(text[i + 1]) : -1;
            const int low = high >= 0 ? hexValue(text[i + 2]) : -1;
            if (low < 0) {
                fail(incompleteProfileMessage);
            }
            // The unescaped character goes through the same check below, but not through the
            // URL-safe mapping: "%2B" gives a valid "+", while "%2D" gives "-" and is refused.
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        if (c == '=') {
            if (paddingStart == std::string::npos) {
                // Remembers where the padding begins; from there on only more "=" may follow.
                paddingStart = normalized.size();
            }
        } else if (base64Value(c) < 0 || paddingStart != std::string::npos) {
            fail(incompleteProfileMessage);
        }
        normalized.push_back(c);
    }

    if (paddingStart != std::string::npos) {
        const std::size_t paddingLength = normalized.size() - paddingStart;
        // "YQ==" has length 4 with padding from position 2, so two signs, and passes. "YWJj===="
        // has a fitting length but four signs and is refused.
        if (normalized.size() % 4 != 0 || paddingLength > 2) {
            fail(incompleteProfileMessage);
        }
    } else if (normalized.size() % 4 == 1) {
        // One letter left over carries six bits, too few for a byte, so no data can have this
        // length.
        fail(incompleteProfileMessage);
    } else if (normalized.size() % 4 != 0) {
        // "YQ" gets two signs and "YWI" gets one.
        normalized.append(4 - normalized.size() % 4, '=');
    }

    // fromRawData() borrows the buffer without copying, so normalized must stay alive and
    // unchanged during the call.
    const auto result = QByteArray::fromBase64Encoding(
        QByteArray::fromRawData(normalized.data(), static_cast<qsizetype>(normalized.size())),
        QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        fail(incompleteProfileMessage);
    }
    std::string decoded(result.decoded.constData(), static_cast<std::size_t>(result.decoded.size()));
    // The decoded text ends up in JSON strings, and nlohmann throws when it writes out malformed
    // UTF-8, so such text is refused here.
    if (!isValidUtf8(decoded)) {
        fail(incompleteProfileMessage);
    }
    return decoded;
}

ordered_json _parseOutbound(std::string_view link, std::string_view tag) {
    if (!isValidUtf8(link)) {
        fail(unsupportedFormatMessage);
    }
    const std::string trimmed = trimmedText(link);
    const std::optional<ShareLinkUri> uri = parseShareLinkUri(trimmed);
    if (!uri) {
        fail(unsupportedFormatMessage);
    }
    const std::string& scheme = uri->scheme;
    if (scheme == "vmess") {
        // Gets the trimmed link, since a trailing blank would fail the Base64 check.
        return _vmess(trimmed, tag);
    }
    if (scheme == "vless") {
        return _vless(*uri, tag);
    }
    if (scheme == "trojan") {
        return _trojan(*uri, tag);
    }
    if (scheme == "ss") {
        return _shadowsocks(*uri, tag);
    }
    if (scheme == "hysteria2" || scheme == "hy2") {
        return _hysteria2(*uri, tag);
    }
    if (scheme == "tuic") {
        return _tuic(*uri, tag);
    }
    // Reached by links that are well-formed but of a scheme without a builder; text that is no
    // share link at all has already failed with the format message.
    fail(unsupportedSchemeMessage);
}

}  // namespace embedded_vpn_config
